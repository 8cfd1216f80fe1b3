#include "runtime/runtime.h"

#include <vector>

#include "runtime/device_locator.h"

namespace qz3::runtime {

Runtime::Runtime(EventLoop& loop, EngineTimer& timer) : loop_(loop), host_(engine_, timer) {}

Runtime::~Runtime() {
  Disconnect();
}

void Runtime::set_trace(protocol::TraceSink* trace) {
  trace_ = trace;
  engine_.SetTraceSink(trace);
  host_.set_trace(trace);
}

bool Runtime::ConnectDevice(int connect_origin) {
  auto trace = [this](std::string_view line) {
    if (trace_) trace_->Trace(line);
  };
  auto opened = device_uri_.empty() ? OpenFirstDevice(trace) : OpenDevice(device_uri_);
  if (!opened.ok()) {
    last_open_error_ = opened.error();
    if (observer_) observer_->OnDeviceOpenFailed(last_open_error_);
    return false;
  }
  last_open_error_ = Error();
  if (observer_) observer_->OnDeviceConnected();
  Connect(std::move(opened->transport), connect_origin, std::move(opened->lock));
  return true;
}

bool Runtime::DevicePresent() const {
  if (!device_uri_.empty()) return DeviceExists(device_uri_);
  return !FindDevices().empty();
}

void Runtime::HandleRemoval() {
  if (!DevicePresent()) RemoveDevice();
  if (trace_) trace_->Trace("out\n");
}

void Runtime::RemoveDevice() {
  // A closed connection and the device's disappearance often both report one removal.
  if (!connected()) return;
  Disconnect();
  host_.Reset();
  if (observer_) observer_->OnDeviceRemoved();
}

void Runtime::Connect(std::unique_ptr<link::Transport> transport, int connect_origin,
                      std::unique_ptr<DeviceLock> lock) {
  Disconnect();
  lock_ = std::move(lock);
  transport_ = std::move(transport);
  host_.Attach(this, transport_->output_report_length());
  running_ = true;
  const uint64_t generation = ++*generation_;
  reader_ = std::thread(&Runtime::ReaderLoop, this, transport_.get(), generation);
  host_.Start(connect_origin);
}

void Runtime::StopReader() {
  running_ = false;
  if (transport_) transport_->Interrupt();
  if (reader_.joinable()) reader_.join();
}

void Runtime::Disconnect() {
  StopReader();
  ++*generation_;
  host_.Attach(nullptr, 0);
  transport_.reset();
  lock_.reset();
}

void Runtime::WriteOutputReport(std::span<const uint8_t> report) {
  // A write that cannot be done in time is dropped: the engine sends again on its next tick.
  if (transport_) transport_->Write(report);
}

void Runtime::ReaderLoop(link::Transport* transport, uint64_t generation) {
  std::vector<uint8_t> buffer(transport->input_report_length());
  auto current = generation_;
  while (running_) {
    const int n = transport->Read(buffer, -1);
    if (n == 0) continue;
    if (n < 0) {
      if (trace_) trace_->Trace("device disconect\n");
      // The device closed the connection: it is gone for this host, whatever else is on the
      // bus.
      loop_.Post([this, current, generation] {
        if (*current == generation) RemoveDevice();
      });
      return;
    }
    // Each report travels as its own copy, without the report-id byte.
    std::vector<uint8_t> report(buffer.begin() + 1, buffer.begin() + n);
    loop_.Post([this, current, generation, report = std::move(report)] {
      if (*current == generation) host_.OnReport(report);
    });
  }
}

}  // namespace qz3::runtime

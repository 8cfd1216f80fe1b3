// How an operation ends, once for every front end: the error name the session service answers
// with and the status qz3ctl exits with, so that a command ends the same way direct and through
// the panel.
#include <gtest/gtest.h>

#include <string>

#include "runtime/panel_bus.h"
#include "session/answer_codes.h"

namespace qz3::test {
namespace {

using model::FieldError;
using session::Answer;
using session::Status;

Answer Of(Status status, FieldError field = FieldError::kNone) {
  Answer a;
  a.status = status;
  a.field_error = field;
  return a;
}

TEST(AnswerCodes, EveryEndHasTheServicesNameAndTheSameExitStatusDirectAndThroughThePanel) {
  const struct {
    Answer answer;
    const char* bus;  // nullptr: a reply, no error
    int exit;
    // The client reads the name back as this exit status; WriteFailed is shared with a device
    // that went away, and only firmware commands read it as a refused write.
    bool reads_back;
  } cases[] = {
      {Of(Status::kDone), nullptr, 0, true},
      {Of(Status::kNoDevice), bus::kErrorNoDevice, 3, true},
      {Of(Status::kBusy), bus::kErrorBusy, 10, true},
      {Of(Status::kRefused), bus::kErrorRefused, 6, true},
      {Of(Status::kInvalidArgs), bus::kErrorInvalidArgs, 2, true},
      {Of(Status::kInvalidArgs, FieldError::kNoControl), bus::kErrorInvalidArgs, 2, true},
      // A value no position of its control stands for, a feature the firmware lacks: refused.
      {Of(Status::kInvalidArgs, FieldError::kOutOfRange), bus::kErrorRefused, 6, true},
      {Of(Status::kInvalidArgs, FieldError::kUnavailable), bus::kErrorRefused, 6, true},
      {Of(Status::kGone), bus::kErrorWriteFailed, 4, true},
      {Of(Status::kWriteFailed), bus::kErrorWriteFailed, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus ? c.bus : "done");
    const char* name = session::BusError(c.answer);
    EXPECT_EQ(std::string(name ? name : ""), std::string(c.bus ? c.bus : ""));
    EXPECT_EQ(session::ExitStatus(c.answer), c.exit);
    if (c.bus && c.reads_back) {
      EXPECT_EQ(session::ExitStatusOfBusError(c.bus), c.exit);
    }
  }
  EXPECT_EQ(session::CodeOf(session::Outcome::kWriteFailed).exit_status, 7);
}

TEST(AnswerCodes, EveryOutcomeHasItsRowAndUnknownNamesAreAPanelThatDidNotAnswer) {
  for (auto o = static_cast<int>(session::Outcome::kDone);
       o <= static_cast<int>(session::Outcome::kUnknownMethod); ++o) {
    EXPECT_EQ(static_cast<int>(session::CodeOf(static_cast<session::Outcome>(o)).outcome), o);
  }
  EXPECT_EQ(session::OutcomeCodes().size(),
            static_cast<size_t>(session::Outcome::kUnknownMethod) + 1);

  const struct {
    const char* name;
    int exit;
  } names[] = {
      {bus::kErrorNoAnswer, 4},
      {bus::kErrorInvalidData, 5},
      {"org.freedesktop.DBus.Error.UnknownMethod", 11},
      {"org.freedesktop.DBus.Error.NoReply", 4},
      {"org.freedesktop.DBus.Error.ServiceUnknown", 4},
  };
  for (const auto& n : names) EXPECT_EQ(session::ExitStatusOfBusError(n.name), n.exit) << n.name;
}

}  // namespace
}  // namespace qz3::test

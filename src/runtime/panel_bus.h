// The names of the panel's session service on D-Bus, shared by the panel and its clients.
// The interface is resources/dbus/io.github.qz3panel.Panel1.xml.
#pragma once

namespace qz3::bus {

inline constexpr char kServiceName[] = "io.github.qz3panel.Panel1";
inline constexpr char kServicePath[] = "/io/github/qz3panel/Panel1";
inline constexpr char kServiceInterface[] = "io.github.qz3panel.Panel1";

// One error name per cause; each error also carries a readable message.
inline constexpr char kErrorNoDevice[] = "io.github.qz3panel.Panel1.Error.NoDevice";
inline constexpr char kErrorBusy[] = "io.github.qz3panel.Panel1.Error.Busy";
inline constexpr char kErrorRefused[] = "io.github.qz3panel.Panel1.Error.Refused";
inline constexpr char kErrorNoAnswer[] = "io.github.qz3panel.Panel1.Error.NoAnswer";
inline constexpr char kErrorInvalidData[] = "io.github.qz3panel.Panel1.Error.InvalidData";
inline constexpr char kErrorWriteFailed[] = "io.github.qz3panel.Panel1.Error.WriteFailed";
inline constexpr char kErrorInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";

}  // namespace qz3::bus

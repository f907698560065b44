#pragma once
// The messages between the web-process extension and the shell. Shared by
// both sides; no GTK or WebKit types here.
//
//   call   web process -> view   "(sss)"  top document address, command name as a JSON string,
//                                           arguments as JSON
//   reply  view -> web process   "(s)"    the JSON answer (named kReplyMessage), or the error text
//                                           (named kRefusalMessage)
//   hold   view -> web process   "(s)"    an address the view refused for its top document: if
//                                           the top document's own load of it starts, the web
//                                           process stops it before its request leaves
//   passed web process -> view   "(s)"    a held address was asked for by a frame (or as a
//                                           resource) and went ahead
//   stopped web process -> view  "(s)"    a held address was the top document's own load; its
//                                           request was turned into kStoppedAddress

namespace shell::gtk::protocol {

inline constexpr const char* kCallMessage = "tavrenhold.call";
inline constexpr const char* kCallFormat = "(sss)";
inline constexpr const char* kReplyMessage = "tavrenhold.reply";
inline constexpr const char* kRefusalMessage = "tavrenhold.refusal";
// A text and its closing NUL are all of a "(s)" value's data, so an answer of
// megabytes becomes the message as it is, without a copy.
inline constexpr const char* kReplyFormat = "(s)";
inline constexpr const char* kHoldMessage = "tavrenhold.hold";
inline constexpr const char* kPassedMessage = "tavrenhold.passed";
inline constexpr const char* kStoppedMessage = "tavrenhold.stopped";
inline constexpr const char* kAddressFormat = "(s)";
// Where a stopped load is sent instead: a scheme nothing handles, so the load
// fails at once, before any request leaves the machine, and the page it was
// to replace stays (an emptied request would load a blank page instead).
inline constexpr const char* kStoppedAddress = "tavrenhold-stopped:";

// The folder that holds the extension module, and its name. A build tree has the
// folder next to the program; an installed program (bin/) has it in its own
// folder under lib/ beside bin/, so the package can be put under any prefix.
inline constexpr const char* kExtensionFolder = "tavrenhold-web-extension";
inline constexpr const char* kInstalledExtensionFolder = "../lib/tavrenhold-desktop/web-extension";
inline constexpr const char* kExtensionModule = "libtavrenhold_web_extension.so";

}  // namespace shell::gtk::protocol

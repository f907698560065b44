#pragma once
// The scripts that every page of a dashboard window receives, and the toast.
// Each is a function text; script_call() turns one into a call with its
// arguments. The bridges reach the native side through the shell's page-side
// command call, captured when the script runs so that a page cannot swap it.

#include <string_view>

namespace app::scripts {

// An immediately invoked script: window.open('') and window.open() name
// about:blank, which the engine would otherwise refuse before asking us.
[[nodiscard]] std::string_view blank_page_fix();

// function (origin): __TAVRENHOLD_DESKTOP_PRINT__ on the business's own pages.
[[nodiscard]] std::string_view print_bridge();

// function ({origin, platform, version}): __TAVRENHOLD_DESKTOP__ likewise.
[[nodiscard]] std::string_view desktop_bridge();

// function (rules, origin): the business's marketing pages become its sign-in page.
[[nodiscard]] std::string_view marketing_redirect();

// function (text, duration): one status notice at the bottom of the page.
[[nodiscard]] std::string_view toast();

}  // namespace app::scripts

// Whatever operation path the API proxy accepts cannot reach the token
// endpoints, not even through a server that decodes the path's
// percent-escapes once, drops path parameters (";..." in a segment) and then
// removes its dot segments, in either order; and nothing in it,
// the query included, can end the request line or cut the path short.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pos/native/session/api_proxy.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string decoded(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// RFC 3986, 5.2.4.
std::string without_dot_segments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? "/" : input.substr(3);
      const auto last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const auto next = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// What a servlet-style server routes by: each segment without its ";"
// parameters.
std::string without_parameters(std::string_view path) {
  std::string out;
  bool in_parameter = false;
  for (const char c : path) {
    if (c == '/') {
      in_parameter = false;
    } else if (c == ';') {
      in_parameter = true;
    }
    if (!in_parameter) {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  if (!pos::session::check_operation_path(path)) {
    return 0;
  }
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '#' || c == '\\') {
      std::abort();
    }
  }
  const std::string route(path.substr(0, path.find('?')));
  for (const std::string& seen :
       {route, without_dot_segments(decoded(route)), decoded(without_dot_segments(route)),
        without_dot_segments(without_parameters(route)),
        without_dot_segments(without_parameters(decoded(route))),
        without_dot_segments(decoded(without_parameters(route)))}) {
    if (seen.starts_with("/auth/") || seen.starts_with("//")) {
      std::abort();
    }
  }
  return 0;
}

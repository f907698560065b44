#pragma once
// A small HTTP server on 127.0.0.1 for the engine tests, running on the main
// loop of the test process. It records every request path it receives.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace shell::test {

class HttpServer {
 public:
  using Handler = std::function<void(SoupServerMessage* message)>;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // http://127.0.0.1:<port><path>; `host` may be "localhost" for a second origin.
  [[nodiscard]] std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  void on(const std::string& path, Handler handler);
  void page(const std::string& path, std::string body, std::string content_type = "text/html");
  [[nodiscard]] const std::vector<std::string>& requests() const { return requests_; }
  [[nodiscard]] bool was_requested(std::string_view path) const;

  static void respond(SoupServerMessage* message, unsigned status, const std::string& content_type,
                      const std::string& body);
  static void add_header(SoupServerMessage* message, const char* name, const std::string& value);

 private:
  static void dispatch(SoupServer*, SoupServerMessage* message, const char* path, void* query, void* self);

  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
};

}  // namespace shell::test

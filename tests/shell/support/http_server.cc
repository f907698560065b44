/*
 * Answers the tests' HTTP requests from a table of handlers keyed by exact path. The constructor
 * listens on a free loopback port and registers one libsoup callback, which passes requests to
 * dispatch; that records the path, then runs the matching handler or answers 404. Handlers fill in
 * the message through respond and add_header.
 */
#include "tests/shell/support/http_server.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>

namespace shell::test {

HttpServer::HttpServer() {
  server_ = soup_server_new(nullptr, nullptr);
  GError* error = nullptr;
  // Loopback only: the tests reach nothing else.
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port; the real number is read back from the server's URIs
  // below and used by url.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  if (!soup_server_listen(server_, address, SoupServerListenOptions{}, &error)) {
    ADD_FAILURE() << "cannot listen: " << error->message;
    g_clear_error(&error);
  }
  g_object_unref(address);
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The null path makes this the handler for all paths. The server keeps `this` as a bare pointer,
  // so the object must stay where it is until the destructor disconnects.
  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer* server, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
        dispatch(server, message, path, nullptr, self);
      },
      this, nullptr);
}

HttpServer::~HttpServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string HttpServer::url(std::string_view path, std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

// A second registration for the same path replaces the first.
void HttpServer::on(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }

void HttpServer::page(const std::string& path, std::string body, std::string content_type) {
  on(path, [body = std::move(body), content_type = std::move(content_type)](SoupServerMessage* message) {
    respond(message, 200, content_type, body);
  });
}

bool HttpServer::was_requested(std::string_view path) const {
  return std::find(requests_.begin(), requests_.end(), path) != requests_.end();
}

void HttpServer::respond(SoupServerMessage* message, unsigned status, const std::string& content_type,
                         const std::string& body) {
  soup_server_message_set_status(message, status, nullptr);
  // The body is copied into the message, so the caller's string may go away on return.
  soup_server_message_set_response(message, content_type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void HttpServer::add_header(SoupServerMessage* message, const char* name, const std::string& value) {
  // Appending keeps an earlier header of the same name, so a name can be sent twice.
  soup_message_headers_append(soup_server_message_get_response_headers(message), name, value.c_str());
}

void HttpServer::dispatch(SoupServer*, SoupServerMessage* message, const char* path, void*, void* self) {
  auto* server = static_cast<HttpServer*>(self);
  // Recorded before the lookup, so paths answered with 404 count as requested too.
  server->requests_.emplace_back(path);
  auto it = server->handlers_.find(path);
  if (it == server->handlers_.end()) {
    respond(message, 404, "text/plain", "not found");
    return;
  }
  it->second(message);
}

}  // namespace shell::test

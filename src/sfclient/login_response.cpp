#include "sfclient/login_response.h"

#include <array>
#include <cstring>
#include <pugixml.hpp>

namespace sfprom::sfclient {

namespace {

std::string_view localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

pugi::xml_node childByLocalName(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && localName(child.name()) == name) return child;
  return {};
}

// The character data directly inside the element at path ("a>b>c") below root; "" when absent.
std::string textAt(pugi::xml_node root, std::string_view path) {
  pugi::xml_node node = root;
  while (node && !path.empty()) {
    size_t step = path.find('>');
    node = childByLocalName(node, path.substr(0, step));
    path = step == std::string_view::npos ? std::string_view() : path.substr(step + 1);
  }
  std::string text;
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

}  // namespace

Result<LoginResult> parseLoginResponse(std::string_view body) {
  pugi::xml_document document;
  // Keeping white-space-only text: a value is taken exactly as sent.
  pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed)
    return fail(ErrorCode::malformedAnswer,
                "XML syntax error at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
  pugi::xml_node root = document.document_element();
  if (localName(root.name()) != "Envelope")
    return fail(ErrorCode::malformedAnswer,
                "expected element type <Envelope> but have <" + std::string(localName(root.name())) + ">");

  LoginResult result;
  const std::array<std::pair<std::string*, std::string_view>, 6> fields{{
      {&result.serverUrl, "Body>loginResponse>result>serverUrl"},
      {&result.sessionId, "Body>loginResponse>result>sessionId"},
      {&result.userId, "Body>loginResponse>result>userId"},
      {&result.userEmail, "Body>loginResponse>result>userInfo>userEmail"},
      {&result.userFullName, "Body>loginResponse>result>userInfo>userFullName"},
      {&result.userName, "Body>loginResponse>result>userInfo>userName"},
  }};
  for (const auto& [field, path] : fields) *field = textAt(root, path);
  return result;
}

}  // namespace sfprom::sfclient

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

pugi::xml_parse_result load(pugi::xml_document& document, std::string_view body) {
  // Keeping white-space-only text: a value is taken exactly as sent.
  return document.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
}

pugi::xml_node firstElement(pugi::xml_node parent) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element) return child;
  return {};
}

}  // namespace

Result<LoginResult> parseLoginResponse(std::string_view body) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = load(document, body);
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

std::optional<ServiceError> parseLoginFault(std::string_view body) {
  pugi::xml_document document;
  if (!load(document, body)) return std::nullopt;
  pugi::xml_node root = document.document_element();
  if (localName(root.name()) != "Envelope") return std::nullopt;
  pugi::xml_node fault = childByLocalName(childByLocalName(root, "Body"), "Fault");
  // The detail's one element is named for the kind of fault (LoginFault, UnexpectedErrorFault...).
  pugi::xml_node detail = firstElement(childByLocalName(fault, "detail"));
  ServiceError found{textAt(detail, "exceptionCode"), textAt(detail, "exceptionMessage")};
  if (found.code.empty()) {
    std::string code = textAt(fault, "faultcode");
    found.code = code.substr(code.find(':') + 1);
  }
  if (found.message.empty()) found.message = textAt(fault, "faultstring");
  if (found.code.empty() && found.message.empty()) return std::nullopt;
  return found;
}

}  // namespace sfprom::sfclient

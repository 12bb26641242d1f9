// What the broker takes as text: MQTT strings must be well-formed UTF-8
// without U+0000, and a broker refuses a topic or client ID with control
// characters or non-characters in it ("Malformed UTF-8"). A configured name
// is checked against these rules before it reaches a topic, so that one bad
// name is a configuration error instead of a message nobody can deliver.
#pragma once

#include <string>
#include <string_view>

namespace zqgate {

// Why text cannot be an MQTT string, in words ("byte 0x7F (a control
// character) at 3"); empty when it can.
std::string MqttTextProblem(std::string_view text);

// text for a message: printable ASCII and well-formed UTF-8 letters as they
// are, every other byte as \xNN, so that a complaint about a bad byte does
// not carry the byte itself.
std::string Shown(std::string_view text);

} // namespace zqgate

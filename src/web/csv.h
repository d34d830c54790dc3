// CSV as the exports write it: comma-separated, a line feed after each
// record, a field quoted only when it holds a comma, a double quote or a line
// break or begins with white space (inner quotes doubled). A field that a
// spreadsheet would take for a formula (it begins with = + - @, a tab or a
// carriage return) gets a leading apostrophe: listeners choose their own user
// agents, and those reach the exports as they came.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace sonarik::web {

void AppendCSVField(std::string& out, std::string_view field);
// Appends one record with its line feed.
void AppendCSVRecord(std::string& out, std::initializer_list<std::string_view> fields);

}  // namespace sonarik::web

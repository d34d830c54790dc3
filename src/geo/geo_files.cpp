// Directory listing for the user's CSV, and the JSON form of Meta: written
// with the project's JSON writer, read with simdjson.
#include "geo/geo_files.h"
#include "base/text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <simdjson.h>

#include "base/json_writer.h"

namespace sonarik::geo {

namespace {

// The size check comes first because the subtraction would wrap for a suffix longer than s. Letter
// case must match exactly, so "a.Csv" ends up in neither list below.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string firstUserCSV(const std::string& dir) {
    std::vector<std::string> upper, lower;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a directory that cannot be opened gives an empty
    // result, and an error midway ends the listing with the names found so far still considered.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (endsWith(name, ".CSV")) upper.push_back(name);
        if (endsWith(name, ".csv")) lower.push_back(name);
    }
    std::sort(upper.begin(), upper.end());
    std::sort(lower.begin(), lower.end());
    // With "b.CSV" and "a.csv" present, "b.CSV" is chosen.
    for (const auto* list : {&upper, &lower}) {
        for (const std::string& name : *list) {
            if (!EqualFold(name, kAutoFileName)) return (std::filesystem::path(dir) / name).string();
        }
    }
    return {};
}

std::string encodeMeta(const Meta& meta) {
    JsonWriter w(2);
    w.BeginObject();
    w.Key("updated_at");
    w.String(FormatRFC3339(meta.UpdatedAt));
    w.Key("url");
    w.String(meta.URL);
    w.Key("template");
    w.String(meta.Template);
    w.Key("source");
    w.String(meta.Source);
    w.EndObject();
    return w.Take();
}

std::optional<Meta> decodeMeta(std::string_view json) {
    simdjson::dom::parser parser;
    // simdjson may read beyond the end of its input, so it needs this padded copy.
    simdjson::padded_string padded(json);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
    // The text "null" gives a zero record, while other non-objects such as [] fail below.
    if (root.is_null()) return Meta{};
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;

    Meta meta;
    for (auto field : object) {
        if (field.value.is_null()) continue;
        std::string* text = nullptr;
        // Past this chain, text is null only for updated_at. A repeated key overwrites the earlier
        // value.
        if (EqualFold(field.key, "url")) text = &meta.URL;
        else if (EqualFold(field.key, "template")) text = &meta.Template;
        else if (EqualFold(field.key, "source")) text = &meta.Source;
        else if (!EqualFold(field.key, "updated_at")) continue;

        std::string_view value;
        // A known key with a value such as 5 rejects the whole record, not just that member.
        if (field.value.get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
        if (text != nullptr) {
            // value points into the parser's memory, which ends with this call, so the text is
            // copied.
            text->assign(value);
            continue;
        }
        auto when = ParseRFC3339(value);
        if (!when) return std::nullopt;
        meta.UpdatedAt = *when;
    }
    return meta;
}

}  // namespace sonarik::geo

// The records as page data: one map per record, keyed by the member names of
// the record's field table, without the fields marked as secrets there.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "model/records.h"
#include "web/live.h"
#include "web/template.h"

namespace sonarik::web {

Map ToMap(const Station& s);
Map ToMap(const Stream& s);
Map ToMap(const Sample& s);
Map ToMap(const Listener& l);
Map ToMap(const Session& s);
Map ToMap(const Settings& s);
Map ToMap(const countryCount& c);

// The names pages and exports show for streams by ID: the configured name,
// or the ID of a stream deleted since its history was recorded.
class StreamNames {
public:
    explicit StreamNames(const std::vector<Stream>& streams);
    const std::string& operator()(const std::string& id) const;

private:
    std::unordered_map<std::string, std::string> names_;
};

template <typename T>
List ToList(const std::vector<T>& items) {
    List out;
    out.reserve(items.size());
    for (const T& item : items) out.push_back(Value(ToMap(item)));
    return out;
}

}  // namespace sonarik::web

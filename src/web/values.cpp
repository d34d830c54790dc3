// Record-to-map conversions for the page templates, driven by the model's
// field tables: a secret (kNeverOnPage) is left out here, once, so no page
// handler has to remember to erase it.
#include "web/values.h"

#include "model/fields.h"

namespace sonarik::web {

namespace {

template <typename T>
Map fromFields(const T& v) {
    Map m;
    for (const Field<T>& f : FieldsOf<T>()) {
        if (f.flags & kNeverOnPage) continue;
        std::visit([&](auto member) { m.emplace(f.name, Value(v.*member)); }, f.member);
    }
    return m;
}

}  // namespace

Map ToMap(const Station& s) { return fromFields(s); }
Map ToMap(const Stream& s) { return fromFields(s); }
Map ToMap(const Sample& s) { return fromFields(s); }
Map ToMap(const Listener& l) { return fromFields(l); }
Map ToMap(const Session& s) { return fromFields(s); }
Map ToMap(const Settings& s) { return fromFields(s); }

Map ToMap(const countryCount& c) { return Map{{"Code", c.Code}, {"Name", c.Name}, {"Count", c.Count}}; }

StreamNames::StreamNames(const std::vector<Stream>& streams) {
    for (const Stream& s : streams) names_.emplace(s.ID, s.Name);
}

const std::string& StreamNames::operator()(const std::string& id) const {
    auto it = names_.find(id);
    return it == names_.end() ? id : it->second;
}

}  // namespace sonarik::web

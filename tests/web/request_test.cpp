// Query and form decoding and Basic-auth parsing.
#include "web/http.h"

#include <gtest/gtest.h>

namespace sonarik::web {
namespace {

TEST(ParseQuery, DecodesPairsInOrder) {
    // The empty piece between "&&" yields no pair, while a bare "c" yields a pair with an empty
    // value. Broken escapes such as "%zz" and the cut-off "%4" stay as literal text and do not
    // fail the whole query.
    Values v = ParseQuery("a=1&b=x+y%21&a=2&&c&d=%zz&e=%4");
    // Both "a" pairs survive in their original places, so the result compares as an ordered list,
    // not as a map.
    Values want = {{"a", "1"}, {"b", "x y!"}, {"a", "2"}, {"c", ""}, {"d", "%zz"}, {"e", "%4"}};
    EXPECT_EQ(v, want);
    EXPECT_EQ(EncodeQueryComponent("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(DecodeQueryComponent(EncodeQueryComponent("a b&c=d/é")), "a b&c=d/é");
}

Request withBody(std::string type, std::string body, std::string rawQuery = "") {
    Request r;
    r.method = "POST";
    r.headers.emplace("content-type", std::move(type));
    r.rawQuery = std::move(rawQuery);
    r.query = ParseQuery(r.rawQuery);
    // The body moves into the closure, so the string views passed to the receiver stay valid while
    // readBody exists. When the receiver returns false the loop stops but still returns true, so a
    // reader that gives up has to record its own error.
    r.readBody = [body = std::move(body)](const BodyReceiver& rx) {
        // In pieces, as the network hands them over.
        for (size_t i = 0; i < body.size(); i += 3)
            if (!rx(std::string_view(body).substr(i, 3))) return true;
        return true;
    };
    return r;
}

TEST(ReadForm, BodyFieldsComeBeforeQueryFields) {
    Request r = withBody("application/x-www-form-urlencoded; charset=UTF-8", "name=Main+Stream&port=8000", "name=q&x=1");
    auto f = ReadForm(r);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Value("name"), "Main Stream");
    EXPECT_EQ(f->Value("port"), "8000");
    EXPECT_EQ(f->Value("x"), "1");
    EXPECT_FALSE(f->Has("missing"));
    // Two body fields plus two query fields: the second "name" is kept, and Value returned the
    // first one.
    EXPECT_EQ(f->All().size(), 4u);
}

TEST(ReadForm, OtherBodiesContributeNothingAndLargeOnesFail) {
    Request json = withBody("application/json", "{\"name\":1}", "name=q");
    auto f = ReadForm(json);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Value("name"), "q");

    // The body is 102 bytes long; in pieces of 3 it passes the limit of 50 with the 17th piece, at
    // 51 bytes.
    Request big = withBody("application/x-www-form-urlencoded", "a=" + std::string(100, 'x'));
    auto g = ReadForm(big, 50);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), "form too large");
}

TEST(BasicAuth, ParsesUserAndPasswordWithColons) {
    struct Case {
        const char* header;
        bool ok;
        const char* user;
        const char* pass;
    };
    // The password runs from the first colon to the end, so it may itself contain colons. The
    // scheme name matches in either case, and an empty user is accepted.
    const Case cases[] = {
        {"Basic YWRtaW46c2VjcmV0", true, "admin", "secret"},
        {"basic YWRtaW46YTpiOmM=", true, "admin", "a:b:c"},
        {"Basic OnNlY3JldA==", true, "", "secret"},
        {"Basic YWRtaW4=", false, "", ""},
        {"Basic ***", false, "", ""},
        {"Bearer YWRtaW46c2VjcmV0", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        Request r;
        r.headers.emplace("Authorization", c.header);
        auto got = ParseBasicAuth(r);
        ASSERT_EQ(got.has_value(), c.ok) << c.header;
        if (got) {
            EXPECT_EQ(got->user, c.user);
            EXPECT_EQ(got->password, c.pass);
        }
    }
}

}  // namespace
}  // namespace sonarik::web

// The template engine: escaping by context (text, attributes, URLs), the
// refusal of actions where no value may stand and of what pages never use,
// control actions and errors.
#include "web/template.h"

#include <gtest/gtest.h>

#include "web/funcs.h"

namespace sonarik::web {
namespace {

// Parses and executes one template and returns its output. Failures are recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value. After a parse error it returns
// a marker text before touching the template, so the caller's comparison fails as well.
std::string fill(std::string_view text, const Value& data, const FuncMap* funcs = &PageFuncs()) {
    auto t = Template::Parse("t", text, funcs);
    EXPECT_TRUE(t) << text << ": " << (t ? "" : t.error().message());
    if (!t) return "<parse error>";
    std::string out;
    auto s = t->Execute(out, data);
    EXPECT_TRUE(s) << text << ": " << (s ? "" : s.error().message());
    return out;
}

TEST(TemplateEscaping, EachValueIsEscapedForWhereItStands) {
    struct Case {
        const char* text;
        const char* value;
        const char* want;
    };
    // The place decides the escaping. Text and plain attributes get entities. A value that starts
    // a URL has its scheme checked, and a javascript: one is replaced whole by #ZgotmplZ. In a
    // query part "a&b=c d" becomes a%26b%3Dc%20d, so it cannot add a parameter, whereas a path
    // keeps its slashes and dots.
    const Case cases[] = {
        {"<p>{{.V}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        {"<p>{{.V}}</p>", "\"><img src=x onerror=alert(1)>", "<p>&#34;&gt;&lt;img src=x onerror=alert(1)&gt;</p>"},
        {R"~(<input value="{{.V}}">)~", "\"><img src=x onerror=y>", R"~(<input value="&#34;&gt;&lt;img src=x onerror=y&gt;">)~"},
        {R"~(<input value='{{.V}}'>)~", "' onfocus='x", R"~(<input value='&#39; onfocus=&#39;x'>)~"},
        {R"~(<a href="{{.V}}">)~", "javascript:alert(1)", R"~(<a href="#ZgotmplZ">)~"},
        {R"~(<a href="{{.V}}">)~", " JavaScript:alert(1)", R"~(<a href="#ZgotmplZ">)~"},
        {R"~(<a href="{{.V}}">)~", "https://example.org/a b?x=1&y=2", R"~(<a href="https://example.org/a%20b?x=1&amp;y=2">)~"},
        {R"~(<a href="/x?q={{.V}}">)~", "a&b=c d\"", R"~(<a href="/x?q=a%26b%3Dc%20d%22">)~"},
        {R"~(<a href="/x/{{.V}}">)~", "../a\"b", R"~(<a href="/x/../a%22b">)~"},
        {"<title>{{.V}}</title>", "<b>", "<title>&lt;b&gt;</title>"},
        {"<textarea>{{.V}}</textarea>", "</textarea><script>", "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea>"},
        {"<svg><text>{{.V}}</text></svg>", "<script>x</script>", "<svg><text>&lt;script&gt;x&lt;/script&gt;</text></svg>"},
        {"1 < {{.V}} <", "b>", "1 < b&gt; <"},
        {R"~(<a b"c='{{.V}}'>)~", "x' y", R"~(<a b"c='x&#39; y'>)~"},  // a quote inside a name opens no value
        {"<title>a</title>{{.V}}", "x", "<title>a</title>x"},
        {"<style></style>{{.V}}", "x", "<style></style>x"},
        {"<!-- c -->{{.V}}", "x", "<!-- c -->x"},
        // What the browser reads as text or a closed comment, and the engine too.
        {"<!-- a -- b --->{{.V}}", "<b>", "<!-- a -- b --->&lt;b&gt;"},
        {"<title></titles>{{.V}}</title>", "<b>", "<title></titles>&lt;b&gt;</title>"},
        // A tag's name runs to a blank, "/" or ">", whatever bytes it holds: no style element, no comment.
        {"<style<!--\x97<!--x</p>{{.V}}", "<b>", "<style<!--\x97<!--x</p>&lt;b&gt;"},
        {"<b\xff\xfe title=\"{{.V}}\">", "\" onclick=\"x", "<b\xff\xfe title=\"&#34; onclick=&#34;x\">"},
        {"<svg><text>{{.V}}</text></svg><title>{{.V}}</title>", "<b>",
         "<svg><text>&lt;b&gt;</text></svg><title>&lt;b&gt;</title>"},
    };
    for (const Case& c : cases) EXPECT_EQ(fill(c.text, Map{{"V", c.value}}), c.want) << c.text << " with " << c.value;
}

// Html is written as it stands between tags only. In an attribute its quotes could end the value,
// and in a title the browser reads no tags, so there it is escaped like a plain string.
TEST(TemplateEscaping, TrustedHtmlOnlyUnescapedInText) {
    Map data{{"H", Html{"<b>x</b>"}}};
    EXPECT_EQ(fill("<p>{{.H}}</p>", data), "<p><b>x</b></p>");
    EXPECT_EQ(fill(R"~(<p title="{{.H}}"></p>)~", data), R"~(<p title="&lt;b&gt;x&lt;/b&gt;"></p>)~");
    EXPECT_EQ(fill("<title>{{.H}}</title>", data), "<title>&lt;b&gt;x&lt;/b&gt;</title>");
}

// A value there could write markup of its own, or code: the template is refused
// before any page data reaches it.
TEST(TemplateEscaping, ActionsWhereNoValueMayStandAreParseErrors) {
    struct Case {
        const char* text;
        const char* want;
    };
    // The second member is a fragment of the expected message. Many texts hold quotes and brackets
    // that look like markup but are not, or the reverse, so the engine must track them as a
    // browser does. The raw strings use the ~ delimiter because some texts contain a bracket
    // followed by a quote, which would end a plain one.
    const Case cases[] = {
        {"<a {{.V}}>", "inside a tag"},
        {"<a href={{.V}}>", "unquoted attribute"},
        {"<a x{{.V}}>", "inside a tag"},
        {R"~(<a href="x" {{.V}}>)~", "inside a tag"},
        {"<script>var x = {{.V}};</script>", "script element"},
        {"<style>p{color:{{.V}}}</style>", "style element"},
        {R"~(<div style="color: {{.V}}">)~", "style attribute"},
        {R"~(<button onclick="f({{.V}})">)~", "event handler"},
        {"<!-- {{.V}} -->", "HTML comment"},
        {"<p>a<{{.V}}>b</p>", R"(after "<")"},
        {"</{{.V}}>", R"(after "</")"},
        {"<!{{.V}}>", R"(after "<!")"},
        {"<!-{{.V}}->", R"(after "<!-")"},
        {"<title></TITL{{.V}}>", R"(after "</TITL")"},
        {R"~(</a="b='{{.V}}'>)~", "inside a tag"},  // quotes belong to an end tag's name
        {R"~({{define "d"}}{{.}}{{end}}x<{{template "d" .V}})~", R"(after "<")"},
        {"<{{if .A}}b{{end}}>", "different HTML contexts"},
        // Markup the browser drops up to the next ">": what follows it is a tag again.
        {"</<textarea><b{{.V}}>", "inside a tag"},
        {"<?<title><b {{.V}}>", "inside a tag"},
        {"<!DOCTYPE <title>><b {{.V}}>", "inside a tag"},
        // Comments end where the browser ends them, also across actions.
        {"<!--><b {{.V}}>", "inside a tag"},
        {"<!---><b {{.V}}>", "inside a tag"},
        {"<!-- a --!><b {{.V}}>", "inside a tag"},
        {"<!-- a --{{if .A}}{{end}}><b {{.V}}>", "inside a tag"},
        // Raw text ends only at its own end tag, never at a longer name.
        {R"~(<title></titlex><a href="</title><b {{.V}}">)~", "inside a tag"},
        {"<title></title{{.V}}", R"(after "</title")"},
        {R"~(<xmp><a title="</xmp><b {{.V}}">)~", "inside a tag"},
        {"<noscript>{{.V}}</noscript>", "shows as it stands"},
        {"<plaintext></plaintext>{{.V}}", "shows as it stands"},
        // Where the browser reads text otherwise than in HTML, the engine follows no further.
        {R"~(<svg><title><a x="</title>"{{.V}}>)~", "does not follow"},
        {R"~(<svg><![CDATA[ > <a title="]]><b {{.V}}">)~", "does not follow"},
        {"<script><!-- </script> --> {{.V}}", "does not follow"},
    };
    for (const Case& c : cases) {
        // No function table is needed, since these texts use fields, if, define and template
        // alone.
        auto t = Template::Parse("t", c.text, nullptr);
        // ASSERT stops the test here, because the next line reads the error, which exists only
        // after a failed parse.
        ASSERT_FALSE(t) << c.text;
        // Matching a fragment leaves the rest of the message free to change.
        EXPECT_NE(t.error().message().find(c.want), std::string::npos) << c.text << ": " << t.error().message();
    }
}

// What no page uses is refused with a message that names it rather than half supported.
TEST(TemplateErrors, FeaturesPagesDoNotUseAreRefused) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Comparison functions other than eq, and len, fail as undefined names, while with, raw
    // strings and comments have messages of their own. A template that calls itself is refused at
    // parse time, so execution cannot recurse without end.
    const Case cases[] = {
        {"{{with .Sub}}{{.X}}{{end}}", "{{with}} is not supported"},
        {"{{if ne .A .B}}x{{end}}", R"(function "ne" not defined)"},
        {"{{if lt .A .B}}x{{end}}", R"(function "lt" not defined)"},
        {"{{if le .A .B}}x{{end}}", R"(function "le" not defined)"},
        {"{{if gt .A .B}}x{{end}}", R"(function "gt" not defined)"},
        {"{{if ge .A .B}}x{{end}}", R"(function "ge" not defined)"},
        {"{{if eq (len .Items) 2}}x{{end}}", R"(function "len" not defined)"},
        {"{{if eq .A `x`}}x{{end}}", "raw strings"},
        {"a {{/* note */}}c", "comments are not supported"},
        {R"~({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})~", R"(template "r" calls itself)"},
    };
    for (const Case& c : cases) {
        // The real page functions are passed in, so "not defined" here means that pages do not
        // have the function either.
        auto t = Template::Parse("t", c.text, &PageFuncs());
        ASSERT_FALSE(t) << c.text;
        EXPECT_NE(t.error().message().find(c.want), std::string::npos) << c.text << ": " << t.error().message();
    }
    // In C++ a pointer converts to bool by itself, so a string pointer given as a value could turn
    // into true without a warning. This stops the build instead.
    static_assert(!std::is_constructible_v<Value, const std::string*>, "a pointer is no page value");
}

TEST(TemplateEscaping, BranchesEndingInDifferentContextsAreRefused) {
    // In the first text one branch ends inside an href value and the other in plain text, so there
    // is no single escaping for what follows. In the second the range body may run zero times, so
    // the context after it has to equal the one before it.
    for (const char* text : {R"~({{if .A}}<a href="{{else}}<b>{{end}}x")~", R"~({{range .L}}<a title="{{end}}")~"}) {
        auto t = Template::Parse("t", text, nullptr);
        ASSERT_FALSE(t) << text;
        EXPECT_NE(t.error().message().find("context"), std::string::npos) << t.error().message();
    }
}

// Both paths of the if end inside the open tag, so they agree and the template is accepted. The
// same value is then escaped once as an attribute and once as text.
TEST(TemplateEscaping, OptionalBareAttributeKeepsTheTagOpen) {
    EXPECT_EQ(fill(R"~(<option value="{{.V}}"{{if .On}} selected{{end}}>{{.V}}</option>)~", Map{{"V", "<a>"}, {"On", true}}),
              R"~(<option value="&lt;a&gt;" selected>&lt;a&gt;</option>)~");
}

// A is missing from the data, so the if writes nothing and javascript:x really does begin the
// href.
TEST(TemplateEscaping, UrlAfterOptionalPartIsFilteredAsIfAtStart) {
    // {{if}} may or may not have written something: the value might start the URL.
    EXPECT_EQ(fill(R"~(<a href="{{if .A}}/x{{end}}{{.V}}">)~", Map{{"V", "javascript:x"}}), R"~(<a href="#ZgotmplZ">)~");
}

TEST(TemplateControl, IfElseRangeAndCalls) {
    // The key Missing, used below, is left out on purpose: a missing field counts as false, as an
    // empty list and writes nothing.
    Value data = Map{{"Nav", "dash"},
                     {"Items", List{Map{{"N", "a"}}, Map{{"N", "b"}}}},
                     {"Empty", List{}},
                     {"Zero", 0},
                     {"Sub", Map{{"X", "in"}}},
                     {"Root", "R"}};
    EXPECT_EQ(fill(R"~({{if eq .Nav "dash"}}D{{else if eq .Nav "x"}}X{{else}}O{{end}})~", data), "D");
    EXPECT_EQ(fill(R"~({{if eq .Nav "x"}}X{{else if eq .Nav "dash"}}D2{{else}}O{{end}})~", data), "D2");
    // Inside range the dot is the current item, while $ remains the data the template was started
    // with, so $.Root is found for both items.
    EXPECT_EQ(fill("{{range .Items}}[{{.N}}{{$.Root}}]{{else}}none{{end}}", data), "[aR][bR]");
    EXPECT_EQ(fill("{{range .Empty}}x{{else}}none{{end}}", data), "none");
    EXPECT_EQ(fill("{{range .Missing}}x{{else}}none{{end}}", data), "none");
    EXPECT_EQ(fill("{{if .Zero}}t{{else}}f{{end}}{{if not .Zero}}!{{end}}", data), "f!");
    // A field of a missing field is no error either. Both print nothing, which leaves the two
    // blanks between "in" and the bar.
    EXPECT_EQ(fill("{{.Sub.X}} {{.Missing}} {{.Missing.Deeper}}|", data), "in  |");
    EXPECT_EQ(fill(R"~({{if and .Nav (not .Zero) (eq .Sub.X "in")}}yes{{end}})~", data), "yes");
    // The function or returns the first true argument itself rather than a yes or no, so it can
    // supply a default.
    EXPECT_EQ(fill(R"~({{or .Zero "fallback"}})~", data), "fallback");
    // A define writes nothing where it stands. Each call passes its own dot, here one item of the
    // list.
    EXPECT_EQ(fill(R"~({{define "row"}}<i>{{.N}}</i>{{end}}{{range .Items}}{{template "row" .}}{{end}})~", data),
              "<i>a</i><i>b</i>");
    // A minus sign trims the blanks and line breaks on its own side only. The blank after b stays,
    // because the action behind it has the sign at its end alone.
    EXPECT_EQ(fill("a  {{- .Nav -}}  b {{.Sub.X -}} \n c", data), "adashb inc");
}

// The body of q would be plain text on its own, but it is called inside the query of an href. Its
// value is therefore percent-encoded, and "a b&c" becomes a%20b%26c.
TEST(TemplateControl, SubTemplateIsEscapedForItsCallSite) {
    EXPECT_EQ(fill(R"~({{define "q"}}&amp;s={{.}}{{end}}<a href="/x?a=1{{template "q" .V}}">)~", Map{{"V", "a b&c"}}),
              R"~(<a href="/x?a=1&amp;s=a%20b%26c">)~");
}

TEST(TemplateErrors, ParseAndExecutionFailuresNameTheProblem) {
    struct Case {
        const char* text;
        const char* want;
    };
    // These fail before there is any data. The number case has twenty digits and does not fit into
    // 64 bits.
    const Case parse[] = {{"{{if .A}}x", "without end"},      {"{{end}}", "unexpected {{end}}"},
                          {"{{nosuch .A}}", "not defined"},   {"{{.A", "unclosed action"},
                          {"{{template \"x\"}}", "no such template"},
                          {"{{eq .A 99999999999999999999}}", "bad number"},
                          {"{{range .A}}{{else if .B}}{{end}}", "unexpected"}};
    for (const Case& c : parse) {
        auto t = Template::Parse("page", c.text, &PageFuncs());
        ASSERT_FALSE(t) << c.text;
        EXPECT_NE(t.error().message().find(c.want), std::string::npos) << c.text << ": " << t.error().message();
        // Parse errors begin with the template's name, which tells a maintainer which page to
        // open.
        EXPECT_TRUE(t.error().message().starts_with("template: page: ")) << t.error().message();
    }
    // This text parses, because whether A is a list is known only once data is there.
    auto t = Template::Parse("page", "ok {{range .A}}x{{end}}", nullptr);
    ASSERT_TRUE(t);
    std::string out;
    auto s = t->Execute(out, Map{{"A", 5}});
    ASSERT_FALSE(s);
    // Output written before the failure stays in the string, so a caller that must not send half a
    // page has to look at the result first.
    EXPECT_EQ(out, "ok ");
    EXPECT_EQ(s.error().message(), "template: page:1: range over a value that is not a list");
}

// Deep nesting is refused before it can exhaust the stack; what pages nest stays well inside the bound.
TEST(TemplateErrors, DeepNestingIsRefused) {
    // Brackets nest inside one action and blocks nest across actions, so both kinds of depth are
    // tried. Both texts are balanced, which leaves the depth as the reason for the refusal.
    const std::string parens = "{{" + std::string(5000, '(') + ".A" + std::string(5000, ')') + "}}";
    std::string blocks;
    for (int k = 0; k < 5000; ++k) blocks += "{{if .A}}";
    for (int k = 0; k < 5000; ++k) blocks += "{{end}}";
    for (const std::string& text : {parens, blocks}) {
        auto t = Template::Parse("page", text, nullptr);
        ASSERT_FALSE(t);
        EXPECT_NE(t.error().message().find("nested deeper than"), std::string::npos) << t.error().message();
    }
    // Fifty levels must still parse, so the bound cannot be lowered below that unnoticed.
    EXPECT_TRUE(Template::Parse("page", "{{" + std::string(50, '(') + ".A" + std::string(50, ')') + "}}", nullptr));
}

TEST(TemplateFuncs, PageFunctionsAreCallable) {
    // 3661 seconds are 1 hour, 1 minute and 1 second, shown as "1h 01m" with the second dropped.
    // The instant is 10:30 UTC and carries an offset of 7200 seconds, so it prints as 12:30
    // whatever zone the machine is in.
    Map data{{"S", 3661}, {"T", Instant::FromUnix(1714559400, 0, 7200)}, {"C", " DE "}, {"A", "VLC/3.0.18"}};
    EXPECT_EQ(fill("{{dur .S}}|{{ts .T}}|{{hm .T}}|{{flagName .C \"\"}}|{{player .A}}", data),
              "1h 01m|2024-05-01 12:30:00|12:30| DE |VLC");
    // The result of flagImg reaches the page as markup, not as escaped text. The blanks around the
    // code are removed and it is put in lower case for the file name.
    EXPECT_EQ(fill("{{flagImg .C}}", data),
              R"~(<img class="flag" src="/flags/20x15/de.png" width="20" height="15" alt="" loading="lazy">)~");
}

}  // namespace
}  // namespace sonarik::web

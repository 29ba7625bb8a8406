// The attribute scanner finds exactly what the attribute pattern finds with a regular-
// expression engine (ECMAScript, lazy quantifiers, '.' any character but LF), search after
// search, on a large sample of random text and on the shapes that matter.
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/JexXmlAttributeScanner.h"

namespace {

using Matches = std::vector<std::pair<size_t, size_t>>;

Matches Scan(const std::string& text) {
    Matches matches;
    JexXmlAttributeScanner scanner(text);
    size_t begin = 0;
    size_t end = 0;
    while (scanner.Next(begin, end)) matches.emplace_back(begin, end);
    return matches;
}

// The pattern .+?=\s*".*?" with '.' written as [^\n]: the engine's own '.' also refuses CR.
Matches Reference(const std::string& text) {
    static const std::regex pattern(R"([^\n]+?=\s*"[^\n]*?")", std::regex::ECMAScript);
    Matches matches;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        matches.emplace_back(static_cast<size_t>(it->position()),
                             static_cast<size_t>(it->position() + it->length()));
    return matches;
}

TEST(JexXmlAttributeScannerTest, AgreesWithTheRegularExpressionOnRandomText) {
    const std::string alphabet = "ab =\"=\"=\"\t\r\n\v\f";
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 16);
    int withMatches = 0;
    for (int n = 0; n < 100000; ++n) {
        std::string text;
        for (int i = length(random); i > 0; --i) text += alphabet[pick(random)];
        const Matches expected = Reference(text);
        ASSERT_EQ(Scan(text), expected) << "text: \"" << text << "\"";
        if (!expected.empty()) ++withMatches;
    }
    // The sample exercises the pattern, not only its failure.
    EXPECT_GT(withMatches, 10000);
}

TEST(JexXmlAttributeScannerTest, Shapes) {
    const std::string longValue(100000, 'x');
    const std::string shapes[] = {
        " a=\"1\" b=\"2\"",
        " a=\"x=y\"",
        " a = \"1\"",
        " a=\r\n\"1\"",
        "\r\n a=\"1\"\r\n b=\"2\"\r\n",
        " a=\"1\n2\" b=\"3\"",
        "= \"1\"",
        " a=\"1\"=\"2\" b=\"3\"",
        " a=1 b=\"2\"",
        " a=\"unclosed",
        "",
    };
    for (const std::string& text : shapes) EXPECT_EQ(Scan(text), Reference(text)) << text.substr(0, 40);

    EXPECT_EQ(Scan(" a=\"1\" b=\"2\""), (Matches{{0, 6}, {6, 12}}));
    EXPECT_EQ(Scan(" a=\"1\n2\" b=\"3\""), (Matches{{6, 14}}));
    // A long value needs no stack (the engine above would recurse per character).
    EXPECT_EQ(Scan(" a=\"" + longValue + "\" b=\"\""),
              (Matches{{0, longValue.size() + 5}, {longValue.size() + 5, longValue.size() + 10}}));
}

} // namespace

// The markup of SubRip, SAMI and WebVTT text: which '<' opens a tag, and
// which '&' an entity.
#include <gtest/gtest.h>

#include <string>

#include "subtitle/MarkupText.h"

namespace vemora {
namespace {

// Fixes the rules by which subtitle markup is told apart from plain text, using literal strings
// and no files. The three tests cover angle-bracket tags, '&' entities and override blocks in
// braces. In each, something that merely resembles markup must be refused or left as written,
// because dropping it would lose words from a subtitle.
TEST(MarkupTag, OpensWhereRealFilesWriteOne) {
    struct Case {
        const char* text;
        bool tag;
        size_t length;
        const char* name;
        bool closing;
    };
    // The length runs from '<' through the first '>', even one inside quotes, which is why the
    // span row gives 16. The name ends at white space, '.' or '/', so "<c.yellow>" is named "c".
    const Case cases[] = {
        {"<i>x", true, 3, "i", false},
        {"</font>x", true, 7, "font", true},
        {"<span style=\"a > b\">", true, 16, "span", false},  // up to the first '>'
        {"<b >", true, 4, "b", false},
        {"< u>", true, 4, "u", false},
        {"< /i>", true, 5, "i", true},
        {"</ i>", true, 5, "i", true},
        {"<i/>", true, 4, "i", false},
        {"<c.yellow>", true, 10, "c", false},
        {"<v Roger>", true, 9, "v", false},
        {"<h1>", true, 4, "h1", false},
        {"< b > c", false, 0, "", false},  // white space after '<' and inside: text
        {"<3 you", false, 0, "", false},
        {"<", false, 0, "", false},
        {"</", false, 0, "", false},
        {"<i", false, 0, "", false},  // never closed
        {"x<i>", false, 0, "", false},
    };
    for (const Case& c : cases) {
        MarkupTag tag;
        // Looks at offset 0 alone: "x<i>" is refused because the tag starts one character later.
        EXPECT_EQ(ReadTagAt(c.text, 0, tag), c.tag) << c.text;
        if (c.tag) {
            EXPECT_EQ(tag.length, c.length) << c.text;
            EXPECT_EQ(tag.name, c.name) << c.text;
            EXPECT_EQ(tag.closing, c.closing) << c.text;
        }
    }
    MarkupTag br;
    ASSERT_TRUE(ReadTagAt("<BR/>", 0, br));
    EXPECT_TRUE(TagNameIs(br, "br"));
    // The whole name has to match, so a prefix such as "b" is not enough for "br".
    EXPECT_FALSE(TagNameIs(br, "b"));
}

TEST(MarkupEntity, DecodesWhatSubtitlesUse) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    // Case matters for accented letters, where &eacute; and &Eacute; differ, but not for common
    // names such as &AMP;. Only some names work without the ';': "&nbsp " is decoded and "&eacute
    // " is not. Zero, a surrogate and a value above 0x10FFFF become U+FFFD, while the nine-digit
    // number stays as written.
    const Case cases[] = {
        {"&amp; &lt; &gt; &quot; &apos;", "& < > \" '"},
        {"&eacute;t&eacute; &Eacute;T&Eacute;", "été ÉTÉ"},
        {"&nbsp;", "\xC2\xA0"},
        {"&copy; &reg; &frac12; &sup2; &yuml; &szlig;", "© ® ½ ² ÿ ß"},
        {"&hellip; &ndash; &mdash; &lsquo;&rsquo; &ldquo;&rdquo;", "… – — ‘’ “”"},
        {"&euro; &trade; &bull; &hearts; &rarr; &lrm;", "€ ™ • ♥ → \u200E"},
        {"&#39; &#233; &#x4F60; &#X4f60; &#128512;", "' é 你 你 😀"},
        // The numbers 128-159 are the Windows-1252 characters.
        {"&#146; &#150; &#151; &#133;", "’ – — …"},
        // Without ';': the numbers and the common names.
        {"&#39s &amp chips &nbsp &lt&gt &quot", "'s & chips \xC2\xA0 <> \""},
        // The common names in capitals.
        {"&NBSP; &AMP; &Lt; &Nbsp", "\xC2\xA0 & < \xC2\xA0"},
        // Not entities: kept as written.
        {"AT&T Tom&Jerry & &; &#; &#x; &unknown;", "AT&T Tom&Jerry & &; &#; &#x; &unknown;"},
        {"&eacute &ampersand &copyright", "&eacute &ampersand &copyright"},
        {"&#0; &#xD800; &#x110000;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
        {"&#129;&#7;x", "x"},  // control characters show nothing
        {"&#123456789;", "&#123456789;"},
        {"&", "&"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeEntities(c.text), c.decoded) << c.text;
    }
}

// The result counts both braces, so "{\an8}" gives 6, the number of characters to skip. 0 means
// that no block starts at this position.
TEST(MarkupOverride, OnlyABackslashOpensABlock) {
    EXPECT_EQ(AssBlockLengthAt("{\\an8}Top", 0), 6u);
    EXPECT_EQ(AssBlockLengthAt("{\\i1}", 0), 5u);
    EXPECT_EQ(AssBlockLengthAt("{laughs}", 0), 0u);
    EXPECT_EQ(AssBlockLengthAt("{\\an8 never closed", 0), 0u);
    EXPECT_EQ(AssBlockLengthAt("{", 0), 0u);
    EXPECT_EQ(AssBlockLengthAt("x{\\b1}", 0), 0u);
}

}  // namespace
}  // namespace vemora

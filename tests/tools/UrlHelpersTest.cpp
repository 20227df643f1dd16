#include "tools/UrlHelpers.h"

#include "support/Utf8Check.h"

#include <gtest/gtest.h>

using namespace larkspool;
using larkspool::check::IsValidUtf8;

namespace {

const char* const kBase = "x://h/a/b/page.htm";

struct Parts {
    std::string Root, Dir, Name;
};

Parts Split(std::string_view URL) {
    Parts p;
    SplitURL(URL, p.Root, p.Dir, p.Name);
    return p;
}

} // namespace

TEST(Fragments, StripAndTakeAtTheFirstHash) {
    EXPECT_EQ(StripFragment("p.htm#a#b"), "p.htm");
    EXPECT_EQ(FragmentOf("p.htm#a#b"), "#a#b");
    EXPECT_EQ(StripFragment("p.htm"), "p.htm");
    EXPECT_EQ(FragmentOf("p.htm"), "");
    EXPECT_EQ(StripFragment("#top"), "");
    EXPECT_EQ(FragmentOf("#"), "#");
}

TEST(SplitURL, SchemeHostPathAndName) {
    const Parts p = Split(kBase);
    EXPECT_EQ(p.Root, "x://h/");
    EXPECT_EQ(p.Dir, "a/b/");
    EXPECT_EQ(p.Name, "page.htm");
}

TEST(SplitURL, RelativeTextSplitsAtFirstAndLastSlash) {
    const Parts p = Split("a/b/c.htm");
    EXPECT_EQ(p.Root, "a/");
    EXPECT_EQ(p.Dir, "b/");
    EXPECT_EQ(p.Name, "c.htm");
}

TEST(SplitURL, NoSlashAfterSchemeMakesTheWholeTextTheDirectory) {
    const Parts p = Split("x://h");
    EXPECT_EQ(p.Root, "");
    EXPECT_EQ(p.Dir, "x://h");
    EXPECT_EQ(p.Name, "");
    EXPECT_EQ(HostPartOf("x://h"), "");
    EXPECT_EQ(HostPartOf("x://h/"), "x://h/");
    EXPECT_EQ(FileNameOf("page.htm"), "");
    EXPECT_EQ(DirectoryOf("page.htm"), "page.htm");
    EXPECT_EQ(Split("").Dir, "");
}

TEST(SplitURL, SlashesInsideTheQueryCountLikeAnyOther) {
    const Parts p = Split("x://h/cgi?u=a/b");
    EXPECT_EQ(p.Root, "x://h/");
    EXPECT_EQ(p.Dir, "cgi?u=a/");
    EXPECT_EQ(p.Name, "b");
    EXPECT_EQ(DirectoryOf("x://h/d/f.gif"), "x://h/d/");
}

TEST(ExtensionOf, TakesWhatFollowsTheLastDotOfTheName) {
    EXPECT_EQ(ExtensionOf("x://h/f.tar.gz"), "gz");
    EXPECT_EQ(ExtensionOf("x://h/get.php?f=a.zip"), "zip");
    EXPECT_EQ(ExtensionOf("x://h/dir/"), "");
    EXPECT_EQ(ExtensionOf("x://h/noext"), "");
    EXPECT_EQ(ExtensionOf("x://h/a.b\\c"), "");
    EXPECT_EQ(ExtensionOf("x://h/a.b:c"), "");
    EXPECT_EQ(ExtensionOf("x://h/a:b.c"), "c");
    EXPECT_EQ(ExtensionOf("x://h/dot."), "");
    EXPECT_EQ(ExtensionOf("page.htm"), ""); // no "/", so no file name at all
}

TEST(SlashPositions, AreOneBasedAndZeroWhenAbsent) {
    EXPECT_EQ(FirstSlashPos("a/b/c"), 2u);
    EXPECT_EQ(LastSlashPos("a/b/c"), 4u);
    EXPECT_EQ(FirstSlashPos("abc"), 0u);
    EXPECT_EQ(LastSlashPos(""), 0u);
    EXPECT_EQ(FirstSlashPos("/"), 1u);
}

TEST(ResolveURL, RelativeLinksAgainstAPage) {
    EXPECT_EQ(ResolveURL(kBase, "img/p.gif"), "x://h/a/b/img/p.gif");
    EXPECT_EQ(ResolveURL(kBase, "/p.gif"), "x://h/p.gif");
    EXPECT_EQ(ResolveURL(kBase, "../p.gif"), "x://h/a/p.gif");
    EXPECT_EQ(ResolveURL(kBase, "../../p.gif"), "x://h/p.gif");
    EXPECT_EQ(ResolveURL(kBase, "./p.gif"), "x://h/a/b/./p.gif");
    EXPECT_EQ(ResolveURL(kBase, "sub\\p.gif"), "x://h/a/b/sub/p.gif");
    EXPECT_EQ(ResolveURL(kBase, "?q=1"), "x://h/a/b/?q=1");
    EXPECT_EQ(ResolveURL(kBase, "a//b.gif"), "x://h/a/b/a//b.gif");
}

TEST(ResolveURL, FragmentsAbsoluteAndHostRelativeLinks) {
    EXPECT_EQ(ResolveURL(kBase, "#top"), "x://h/a/b/page.htm#top");
    EXPECT_EQ(ResolveURL(kBase, " #top"), "x://h/a/b/page.htm #top");
    EXPECT_EQ(ResolveURL(kBase, "Y://other/p"), "Y://other/p");
    EXPECT_EQ(ResolveURL(kBase, "Y:\\\\other\\p"), "Y://other/p");
    // "//" starts another host under the page's scheme
    EXPECT_EQ(ResolveURL(kBase, "//other/p.gif"), "x://other/p.gif");
    EXPECT_EQ(ResolveURL("https://h/a/", "//cdn.example/x.png"), "https://cdn.example/x.png");
    // an address inside the query does not make the link absolute
    EXPECT_EQ(ResolveURL(kBase, "p.htm?r=x://y"), "x://h/a/b/p.htm?r=x://y");
    EXPECT_EQ(ResolveURL(kBase, "mailto:a@b"), "mailto:a@b");
    EXPECT_EQ(ResolveURL(kBase, ""), "");
}

TEST(ResolveURL, BackslashesInTheBaseCountAsSlashes) {
    EXPECT_EQ(ResolveURL("x://h\\a\\page.htm", "p.gif"), "x://h/a/p.gif");
}

TEST(ResolveURL, ClimbingAboveTheHostFollowsTheTextualRule) {
    EXPECT_EQ(ResolveURL(kBase, "../../../p.gif"), "x://p.gif");
    EXPECT_EQ(ResolveURL(kBase, "../../../../../../p.gif"), "p.gif");
    EXPECT_EQ(ResolveURL("", "../p.gif"), "p.gif");
    EXPECT_EQ(ResolveURL("x://h", "p.gif"), "x://hp.gif");
}

TEST(CleanAttributeValue, DropsLineBreaksTabsAndOneQuoteEachSide) {
    EXPECT_EQ(CleanAttributeValue("\"page.htm'"), "page.htm");
    EXPECT_EQ(CleanAttributeValue("'"), "");
    EXPECT_EQ(CleanAttributeValue("\""), "");
    EXPECT_EQ(CleanAttributeValue("''x''"), "'x'");
    EXPECT_EQ(CleanAttributeValue("\"p\tag\r\ne.htm\""), "page.htm");
    EXPECT_EQ(CleanAttributeValue("\t\"a b\"\n"), "a b");
    EXPECT_EQ(CleanAttributeValue(" 'a' "), " 'a' ");
    EXPECT_EQ(CleanAttributeValue("\r\n"), "");
    EXPECT_EQ(CleanAttributeValue(""), "");
}

TEST(MakeFolderName, KeepsOnlyAllowedAsciiCharacters) {
    EXPECT_EQ(MakeFolderName("Report: 2001/2002 (final)"), "Report 20012002 final");
    EXPECT_EQ(MakeFolderName("a-b_c.d,e!f?g*h|i\"j<k>l\\m"), "a-b_cdefghijklm");
    EXPECT_EQ(MakeFolderName("  spaced  "), "  spaced  ");
    EXPECT_EQ(MakeFolderName(std::string("a\0b\x7f", 4)), "ab");
    EXPECT_EQ(MakeFolderName(""), "");
}

TEST(MakeFolderName, KeepsWholeNationalLettersAndDropsOtherCharacters) {
    EXPECT_EQ(MakeFolderName("Café © 2024: «Menu»"), "Café  2024 Menu");
    EXPECT_EQ(MakeFolderName("Привет, мир"), "Привет мир");
    EXPECT_EQ(MakeFolderName("\xC2\xBF\xC3\x80"), "\xC3\x80"); // U+00BF dropped, U+00C0 kept
    EXPECT_EQ(MakeFolderName("日本語"), "日本語");
    EXPECT_EQ(MakeFolderName("a\xF0\x9F\x98\x80z"), "a\xF0\x9F\x98\x80z");
}

TEST(MakeFolderName, DropsMalformedAndCutSequences) {
    EXPECT_EQ(MakeFolderName("ab\xD0"), "ab");                 // cut at the end
    EXPECT_EQ(MakeFolderName("a\xD0z"), "az");                 // lead byte without continuation
    EXPECT_EQ(MakeFolderName("a\x80\xBFz"), "az");             // stray continuation bytes
    EXPECT_EQ(MakeFolderName("a\xC3\x80\x80z"), "a\xC3\x80z"); // one continuation too many
    EXPECT_EQ(MakeFolderName("\xC1\x81"), "");                 // overlong "A"
    EXPECT_EQ(MakeFolderName("\xE0\x80\xC1"), "");             // overlong, and cut
    EXPECT_EQ(MakeFolderName("\xED\xA0\x80x"), "x");           // surrogate
    EXPECT_EQ(MakeFolderName("\xF4\x90\x80\x80y"), "y");       // above U+10FFFF
    EXPECT_EQ(MakeFolderName("\xFF\xFE"), "");
    EXPECT_EQ(MakeFolderName("\xE6\x97\xA5\xE6\x9C"), "\xE6\x97\xA5");
}

TEST(MakeFolderName, OutputIsValidUtf8ForEveryTwoByteInput) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string in{static_cast<char>(a), static_cast<char>(b), 'x'};
            const std::string out = MakeFolderName(in);
            ASSERT_TRUE(IsValidUtf8(out)) << a << "," << b;
            ASSERT_EQ(out.back(), 'x') << a << "," << b;
        }
    }
}

TEST(IsNotMailto, FindsMailtoAnywhereInAnyCase) {
    EXPECT_FALSE(IsNotMailto("MailTo:x"));
    EXPECT_FALSE(IsNotMailto("mailto:someone@example.org"));
    EXPECT_FALSE(IsNotMailto("x://h/send?to=MAILTO:a"));
    EXPECT_TRUE(IsNotMailto("x://h/mailto.htm"));
    EXPECT_TRUE(IsNotMailto("mailto"));
    EXPECT_TRUE(IsNotMailto(""));
    EXPECT_TRUE(IsNotMailto("x://h/page.htm"));
}

TEST(Schemes, WebLinksAndFetchableAddresses) {
    EXPECT_EQ(SchemeOf(" \tJavaScript:go()"), "javascript");
    EXPECT_EQ(SchemeOf("android-app://a.b/x"), "android-app");
    EXPECT_EQ(SchemeOf("page.htm"), "");
    EXPECT_EQ(SchemeOf("dir/a:b"), "");
    EXPECT_EQ(SchemeOf(":x"), "");
    EXPECT_TRUE(IsHttpAddress("HTTPS://h/"));
    EXPECT_FALSE(IsHttpAddress("ftp://h/f"));
    EXPECT_FALSE(IsHttpAddress("page.htm"));
    EXPECT_TRUE(IsWebLink("page.htm"));
    EXPECT_TRUE(IsWebLink("http://h/"));
    for (const char* other : {"mailto:a@b", "data:,x", "tel:1", "ftp://h/", "file:///x"})
        EXPECT_FALSE(IsWebLink(other)) << other;
}

TEST(CanonicalURL, TheFormABrowserGivesAnAddress) {
    EXPECT_EQ(CanonicalURL("HTTP://Example.COM:80/A/./b/../C.png"), "http://example.com/A/C.png");
    EXPECT_EQ(CanonicalURL("https://h:443"), "https://h/");
    EXPECT_EQ(CanonicalURL("https://h:8443/x/.."), "https://h:8443/");
    EXPECT_EQ(CanonicalURL("http://h/../../x"), "http://h/x");
    EXPECT_EQ(CanonicalURL("http://h/a/.hidden/..x"), "http://h/a/.hidden/..x");
    EXPECT_EQ(CanonicalURL("http://User:PassWord@Host/p"), "http://User:PassWord@host/p");
    EXPECT_EQ(CanonicalURL("http://[::1]:80/p"), "http://[::1]/p");
    EXPECT_EQ(CanonicalURL("http://[::1]:8080/p"), "http://[::1]:8080/p");
    EXPECT_EQ(CanonicalURL("x://[::/p"), "x://[::/p"); // no port to take away
    // what the browser percent-encodes; "%XX" already written stays
    EXPECT_EQ(CanonicalURL("http://h/my pic\"{}`.png?q=a b\"`#f g"),
              "http://h/my%20pic%22%7B%7D%60.png?q=a%20b%22`#f%20g");
    EXPECT_EQ(CanonicalURL("http://h/caf\xC3\xA9%20x.png"), "http://h/caf%C3%A9%20x.png");
    // the path's dots only, not those of the query
    EXPECT_EQ(CanonicalURL("http://h/a/b?x=/../y#/./z"), "http://h/a/b?x=/../y#/./z");
    // not an absolute address: as it is
    EXPECT_EQ(CanonicalURL("page.html"), "page.html");
    EXPECT_EQ(CanonicalURL("mailto:A@B"), "mailto:A@B");
    EXPECT_EQ(CanonicalURL(""), "");
}

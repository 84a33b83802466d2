/*
 * Exercises ParsePostedArticle from posted bytes to parsed fields. The tests cover body decoding,
 * header fields, refusals and random damage, and all read the same result: either article is set,
 * or problem says why not. The table cases are written with bare "\n" and pass through Crlf just
 * before parsing. The damage test converts its sample once and then alters the converted bytes, so
 * broken line ends reach the parser as they are.
 */
#include "nntp/article_post.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nntp/article_fixtures.h"

namespace hnote::nntp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Ends without the blank line that closes a header, so a case can append more fields. A case that
// adds none must start with "\n" itself, as no_mime_at_all does.
constexpr char kHead[] =
    "From: Ann Example <ann@example.org>\n"
    "Newsgroups: ru.test\n"
    "Subject: Test\n";

struct BodyCase {
  const char* name;
  std::string article;
  // One entry for each line, without its line end. An empty line is an empty string, and the final
  // newline adds no entry: "x\n\nsecond\n" gives three lines, not four.
  std::vector<std::string> lines;  // UTF-8
};

// The flowed cases rest on the trailing space that marks a soft break. "flowed over \nthree" joins
// with the space kept, while delsp=yes drops it, so "Donaudampf \nschiff" becomes one word. A
// quote continues under a single "> ", one leading space is unstuffed from " >From", and "-- "
// stays a line of its own although it ends in a space.
TEST(ParsePostedArticle, DecodesEachTransferEncodingAndCharsetIntoUtf8) {
  // The multipart case expects the first text/plain part even when it is nested and follows an
  // HTML part; the preamble and the later attachment must not show up in the lines.
  const BodyCase cases[] = {
      {"utf8_8bit",
       std::string(kHead) + "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                            "Content-Transfer-Encoding: 8bit\n\n"
                            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n\nsecond\n",
       {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "", "second"}},
      {"quoted_printable",
       std::string(kHead) + "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                            "Content-Transfer-Encoding: quoted-printable\n\n"
                            "Gr=C3=BC=C3=9Fe aus =\nK=C3=B6ln\n=3D sign\n",
       {"Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln",
        "= sign"}},
      {"base64_koi8r",
       std::string(kHead) + "MIME-Version: 1.0\nContent-Type: text/plain; charset=koi8-r\n"
                            "Content-Transfer-Encoding: base64\n\n"
                            "8NLJ18XULCDNydIK19TP0sHRINPU0s/LwQo=\n",
       {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",
        "\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xB0\xD1\x8F \xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA"
        "\xD0\xB0"}},
      {"latin1_8bit",
       std::string(kHead) + "Content-Type: text/plain; charset=iso-8859-1\n\nK\xF6ln\n",
       {"K\xC3\xB6ln"}},
      {"no_mime_at_all", std::string(kHead) + "\nplain text\nand more", {"plain text", "and more"}},
      {"flowed",
       std::string(kHead) + "Content-Type: text/plain; charset=us-ascii; format=flowed\n\n"
                            "This paragraph is \nflowed over \nthree lines.\n"
                            "> a quote \n> goes on\n"
                            " >From stuffed\n"
                            "-- \nsignature\n",
       {"This paragraph is flowed over three lines.", "> a quote goes on", ">From stuffed", "-- ",
        "signature"}},
      {"flowed_delsp",
       std::string(kHead) + "Content-Type: text/plain; charset=utf-8; format=flowed; delsp=yes\n\n"
                            "Donaudampf \nschiff\nnext\n",
       {"Donaudampfschiff", "next"}},
      {"multipart_first_plain_part",
       std::string(kHead) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n"
           "preamble\n--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
           "--inner\nContent-Type: text/html\n\n<p>html</p>\n"
           "--inner\nContent-Type: text/plain; charset=utf-8\n"
           "Content-Transfer-Encoding: base64\n\n"
           "0KLQtdC80LA=\n--inner--\n"
           "--outer\nContent-Type: text/plain\nContent-Disposition: attachment\n\nlater\n"
           "--outer--\n",
       {"\xD0\xA2\xD0\xB5\xD0\xBC\xD0\xB0"}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ArticleParse parse = ParsePostedArticle(Crlf(c.article));
    // ASSERT, not EXPECT, because the next line dereferences article.
    ASSERT_TRUE(parse.article) << parse.problem;
    EXPECT_EQ(parse.article->lines, c.lines);
  }
}

// Folded fields are joined before they are split or decoded: "ru.test ,\n\tru.other" gives two
// names without blanks, and "and\n more" reads "and more".
TEST(ParsePostedArticle, TakesTheHeaderFieldsApart) {
  const ArticleParse parse =
      ParsePostedArticle(Crlf("From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.org>\n"
                              "Newsgroups: ru.test ,\n\tru.other\n"
                              "To: \"Sam Sysop\" <2:5020/1.4>\n"
                              "Subject: =?KOI8-R?B?9MXNwQ==?= and\n more\n"
                              "References: <first@example.org>\n <1a2b3c4d@2.5020.1.4>\n"
                              "Message-ID: <abc@client.example>\n\ntext\n"));
  ASSERT_TRUE(parse.article) << parse.problem;
  const PostedArticle& a = *parse.article;
  EXPECT_THAT(a.groups, ElementsAre("ru.test", "ru.other"));
  EXPECT_EQ(a.from_name, "J\xC3\xBCrgen M\xC3\xBCller");
  EXPECT_EQ(a.from_address, "jm@example.org");
  EXPECT_TRUE(a.has_to);
  EXPECT_EQ(a.to_name, "Sam Sysop");
  EXPECT_EQ(a.to_address, "2:5020/1.4");
  EXPECT_EQ(a.subject, "\xD0\xA2\xD0\xB5\xD0\xBC\xD0\xB0 and more");
  // Of the two References, the last is the message being answered.
  EXPECT_EQ(a.replied_to, "<1a2b3c4d@2.5020.1.4>");
  EXPECT_EQ(a.message_id, "<abc@client.example>");

  // The local part before a numeric address is dropped, so "Sam@2:5020/1.4" leaves "2:5020/1.4",
  // but a domain address keeps it. With no display name, the local part supplies one, its
  // underscores turned into spaces.
  struct ToCase {
    const char* to;
    const char* name;
    const char* address;
  } to_cases[] = {
      {"Sam Sysop <Sam@2:5020/1.4>", "Sam Sysop", "2:5020/1.4"},
      {"<Sam_Sysop@2:5020/1>", "Sam Sysop", "2:5020/1"},
      {"2:5020/1.4 (Sam Sysop)", "Sam Sysop", "2:5020/1.4"},
      {"=?KOI8-R?B?9MXNwQ==?= <2:5020/1.4>", "\xD0\xA2\xD0\xB5\xD0\xBC\xD0\xB0", "2:5020/1.4"},
      {"Sam Sysop <Sam_Sysop@p4.f1.n5020.z2.fidonet.org>", "Sam Sysop",
       "Sam_Sysop@p4.f1.n5020.z2.fidonet.org"},
      // A comma quoted or encoded is part of the one name.
      {"\"Sysop, Sam\" <2:5020/1.4>", "Sysop, Sam", "2:5020/1.4"},
      {"=?UTF-8?Q?Sysop=2C_Sam?= <2:5020/1.4>", "Sysop, Sam", "2:5020/1.4"},
  };
  for (const ToCase& c : to_cases) {
    SCOPED_TRACE(c.to);
    // There is no Subject here, so these cases also show that an article without one is accepted.
    const ArticleParse to = ParsePostedArticle(
        Crlf(std::string("From: a@b.c\nNewsgroups: x\nTo: ") + c.to + "\n\ntext\n"));
    ASSERT_TRUE(to.article) << to.problem;
    EXPECT_EQ(to.article->to_name, c.name);
    EXPECT_EQ(to.article->to_address, c.address);
    // A mailbox without a name is named by its local part.
    EXPECT_EQ(to.article->from_name, "a");
  }
}

TEST(ParsePostedArticle, RefusesWhatIsNoArticleOfText) {
  const struct {
    const char* name;
    std::string article;
    // A fragment of the expected reason; the full text may say more around it.
    const char* problem;
  } cases[] = {
      {"no_newsgroups", "From: a@b.c\nSubject: x\n\ntext\n", "no Newsgroups"},
      {"no_from", "Newsgroups: ru.test\nSubject: x\n\ntext\n", "no From"},
      {"html_only", std::string(kHead) + "Content-Type: text/html; charset=utf-8\n\n<p>x</p>\n",
       "no text/plain part"},
      {"multipart_without_text",
       std::string(kHead) +
           "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n"
           "Content-Transfer-Encoding: base64\n\niVBORw0K\n--b--\n",
       "no text/plain part"},
      {"bytes_no_utf8",
       std::string(kHead) + "Content-Type: text/plain; charset=utf-8\n\nbad \xFF\xFE\n",
       "no characters of its charset utf-8"},
      {"unknown_charset",
       std::string(kHead) + "Content-Type: text/plain; charset=x-no-such-set\n\ntext\n",
       "charset x-no-such-set is none this server knows"},
      // Net mail goes to one address: the second of a list must not take the first's place.
      {"two_recipients",
       "From: a@b.c\nNewsgroups: netmail\nTo: Sam <2:5020/1.4>, Bob <1:2/3>\n\ntext\n",
       "more than one recipient"},
      {"two_recipients_no_comma",
       "From: a@b.c\nNewsgroups: netmail\nTo: Sam <2:5020/1.4> Bob <1:2/3>\n\ntext\n",
       "more than one recipient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArticleParse parse = ParsePostedArticle(Crlf(c.article));
    // EXPECT lets the reason be checked too when an article was wrongly accepted.
    EXPECT_FALSE(parse.article);
    EXPECT_THAT(parse.problem, HasSubstr(c.problem));
  }
}

// Damaged articles (bytes changed, cut, repeated at random, the same each run) give a
// parse or a reason, never a crash or a read outside what GMime gave.
TEST(ParsePostedArticle, DamagedArticlesGiveAReasonOrAParse) {
  // Two text parts with different charsets and encodings, so that damage can reach boundaries,
  // base64, quoted-printable and flowed text alike.
  const std::string sample =
      Crlf(std::string(kHead) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
           "--b\nContent-Type: text/plain; charset=koi8-r; format=flowed\n"
           "Content-Transfer-Encoding: base64\n\n8NLJ18XULCDNydIK\n"
           "--b\nContent-Type: text/plain; charset=utf-8\n"
           "Content-Transfer-Encoding: quoted-printable\n\n=D0=9F =\n\n--b--\n");
  // The standard fixes the output of mt19937 for a given seed. Plain remainders keep the runs
  // alike everywhere, which the library's distributions would not promise.
  std::mt19937 random(2026);
  // Mostly bytes with a meaning in headers, boundaries or encoded words, plus a control byte and
  // two that are not ASCII.
  const char kBytes[] = "=\r\n:<>@-;\"\x01\xFF\x80 ?Bb";
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string article = sample;
    const int changes = 1 + static_cast<int>(random() % 8);
    // A cut can leave nothing, and the remainder by a size of zero below would be undefined.
    for (int c = 0; c < changes && !article.empty(); ++c) {
      const std::size_t at = random() % article.size();
      switch (random() % 4) {
        case 0:
          // The minus one leaves out the literal's closing NUL.
          article[at] = kBytes[random() % (sizeof kBytes - 1)];
          break;
        case 1:
          // Removes 0 to 15 bytes; erase stops at the end of the string by itself.
          article.erase(at, random() % 16);
          break;
        case 2:
          // Repeats up to 63 bytes in place; substr makes a copy first, so the insertion does not
          // read from the string it is changing.
          article.insert(at, article.substr(at, random() % 64));
          break;
        default:
          // at is below the size, so this only shortens, down to nothing when at is 0.
          article.resize(at);
      }
    }
    const ArticleParse parse = ParsePostedArticle(article);
    if (parse.article) {
      // Counted so that a parser refusing everything could not pass.
      ++parsed;
    } else {
      EXPECT_FALSE(parse.problem.empty());
    }
  }
  // Most keep enough of an article to be read.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace hnote::nntp

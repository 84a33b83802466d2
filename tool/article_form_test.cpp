// The parts of the article form that the export's and the news server's tests do not
// reach through a whole message: ids made of odd area names, and what a text may hold
// that a news article may not.
#include "tool/article_form.h"

#include <gtest/gtest.h>

#include <string>

#include "tool/charset.h"

namespace hnote::tool {
namespace {

TEST(StableMessageId, NamesAreMadeSafeAndTheNumberReadsBack) {
  struct Case {
    const char* name;
    const char* id;
  };
  const Case cases[] = {
      {"ru.linux.chainik", "<7.ru.linux.chainik@hangnote.invalid>"},
      {"Local Mail", "<7.Local=20Mail@hangnote.invalid>"},
      {"Local_Mail", "<7.Local_Mail@hangnote.invalid>"},
      {"a=b", "<7.a=3Db@hangnote.invalid>"},
      {"a..b.", "<7.a=2E=2Eb=2E@hangnote.invalid>"},
      {".x", "<7.=2Ex@hangnote.invalid>"},
      {"<x>@y", "<7.=3Cx=3E=40y@hangnote.invalid>"},
      {"тест", "<7.=D1=82=D0=B5=D1=81=D1=82@hangnote.invalid>"},
      {"", "<7.=@hangnote.invalid>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StableMessageId(c.name, 7), c.id) << c.name;
    const std::optional<StableIdParts> parts = ParseStableMessageId(c.id);
    ASSERT_TRUE(parts) << c.id;
    EXPECT_EQ(parts->number, 7);
    EXPECT_EQ(parts->safe_name, SafeIdName(c.name));
  }
  for (const char* other :
       {"<7.x@hangnote.invalid", "7.x@hangnote.invalid>", "<x.x@hangnote.invalid>",
        "<.x@hangnote.invalid>", "<7.@hangnote.invalid>", "<7@hangnote.invalid>",
        "<7.x@example.org>", "<12345678901.x@hangnote.invalid>", ""}) {
    EXPECT_FALSE(ParseStableMessageId(other)) << other;
  }
  EXPECT_TRUE(ParseStableMessageId("<7.x@HANGNOTE.INVALID>"));
}

// An empty MSGID names no message: the message gets the stable id, as one without.
TEST(ArticleForm, AnEmptyMsgidOrReplyNamesNoMessage) {
  HeaderView view;
  view.number = 9;
  const Charset charset = *FindCharset("CP437");
  for (const char* text : {"\x01MSGID: \r\x01REPLY:\rhello\r", "\x01MSGID:  \rhello\r"}) {
    const ArticleForm form = MakeArticleForm(view, {text, charset}, false, "a.b");
    EXPECT_EQ(form.message_id, "<9.a.b@hangnote.invalid>") << text;
    EXPECT_EQ(ArticleMessageId(text, "a.b", 9), form.message_id) << text;
    EXPECT_EQ(form.references, "");
    EXPECT_EQ(FieldValue(form, "In-Reply-To"), "");
  }
  // The last MSGID that names one counts, in both.
  const char* two = "\x01MSGID: 1:2/3 aa\r\x01MSGID: 1:2/3 bb\r\x01MSGID:\r";
  EXPECT_EQ(MakeArticleForm(view, {two, charset}, false, "a.b").message_id, "<bb@1.2.3>");
  EXPECT_EQ(ArticleMessageId(two, "a.b", 9), "<bb@1.2.3>");
}

TEST(NewsForm, EveryLineEndsWithCrLfAndALineFeedWithinALineEndsItToo) {
  ArticleForm form;
  form.fields = {{"From", "A <a@b>"},
                 {"Subject", "=?UTF-8?B?0KI=?=\n =?UTF-8?B?0KI=?="},
                 {"X-FTN-Number", "3"}};
  form.body = {"one\ntwo", "", "."};
  const NewsArticle article = NewsForm(form, "srv", "g.h", 3);
  EXPECT_EQ(article.head,
            "Path: srv!not-for-mail\r\nFrom: A <a@b>\r\nNewsgroups: g.h\r\n"
            "Subject: =?UTF-8?B?0KI=?=\r\n =?UTF-8?B?0KI=?=\r\nXref: srv g.h:3\r\n"
            "X-FTN-Number: 3\r\n");
  EXPECT_EQ(article.body, "one\r\ntwo\r\n\r\n.\r\n");
  EXPECT_EQ(article.lines, 4);
  EXPECT_EQ(FieldValue(form, "subject"), "=?UTF-8?B?0KI=?= =?UTF-8?B?0KI=?=");
  EXPECT_EQ(FieldValue(form, "References"), "");
}

// The written time is the writer's: in the zone a TZUTC line names, else in none told.
TEST(ArticleForm, TheDateTakesTheZoneOfTzutc) {
  HeaderView view;
  view.date = "01-15-96";
  view.time = "09:03";
  struct Case {
    const char* text;
    const char* date;
  };
  const Case cases[] = {
      {"hello\r", "Mon, 15 Jan 1996 09:03:00 -0000"},
      {"\x01TZUTC: 0300\rhello\r", "Mon, 15 Jan 1996 09:03:00 +0300"},
      {"\x01TZUTC: -0500\r", "Mon, 15 Jan 1996 09:03:00 -0500"},
      {"\x01TZUTC: +0545\r", "Mon, 15 Jan 1996 09:03:00 +0545"},
      {"\x01TZUTC: 0000\r", "Mon, 15 Jan 1996 09:03:00 +0000"},
      {"\x01TZUTC: 300\r", "Mon, 15 Jan 1996 09:03:00 -0000"},
      {"\x01TZUTC: 2500\r", "Mon, 15 Jan 1996 09:03:00 -0000"},
      {"\x01TZUTC: 03:00\r", "Mon, 15 Jan 1996 09:03:00 -0000"},
  };
  const Charset charset = *FindCharset("CP437");
  for (const Case& c : cases) {
    const ArticleForm form = MakeArticleForm(view, {c.text, charset}, false, "");
    EXPECT_EQ(FieldValue(form, "Date"), c.date) << c.text;
  }
}

}  // namespace
}  // namespace hnote::tool

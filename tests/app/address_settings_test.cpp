// The addresses in effect: which values are addresses, which place wins,
// what a parlex.conf holds, and the one-line refusal.
#include "app/address_settings.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace parlex::app {
namespace {

constexpr char16_t kChat[] = u"http://127.0.0.1:18380/";
constexpr char16_t kUpdate[] = u"http://127.0.0.1:18380/update/";

SettingSource Source(std::u16string name, std::optional<std::u16string> chat,
                     std::optional<std::u16string> update = std::nullopt) {
  SettingSource s;
  s.name = std::move(name);
  s.chatUrl = std::move(chat);
  s.updateUrl = std::move(update);
  return s;
}

TEST(BaseUrl, AcceptsAbsoluteHttpAddressesAndAddsTheSlash) {
  EXPECT_EQ(NormaliseBaseUrl(u"http://chat.example.com"), u"http://chat.example.com/");
  EXPECT_EQ(NormaliseBaseUrl(u"  https://chat.example.com:8443/ostrel  "),
            u"https://chat.example.com:8443/ostrel/");
  EXPECT_EQ(NormaliseBaseUrl(u"HTTP://10.0.0.7:80/a/b/"), u"HTTP://10.0.0.7:80/a/b/");
  EXPECT_EQ(NormaliseBaseUrl(u"http://[::1]:8080"), u"http://[::1]:8080/");
  for (const char16_t* bad :
       {u"", u"chat.example.com", u"ftp://chat.example.com/", u"file:///etc/passwd", u"http://",
        u"http:///path", u"http://:80/", u"http://host:0/", u"http://host:65536/", u"http://host:/",
        u"http://host:8a/", u"http://user:secret@host/", u"http://host/?a=1", u"http://host/#top",
        u"http://ho st/", u"http://host\\path", u"javascript:alert(1)", u"http://[::1/"}) {
    EXPECT_FALSE(NormaliseBaseUrl(bad).has_value()) << ToUtf8(bad);
  }
}

TEST(DecideAddresses, PolicyThenUserThenBuiltInForEachAddressOnItsOwn) {
  const AddressDecision d = DecideAddresses({Source(u"policy", u"https://policy.example/chat"),
                                             Source(u"user", u"http://user.example/", u"http://up.example")},
                                            kChat, kUpdate);
  ASSERT_TRUE(d.addresses) << ToUtf8(d.error);
  EXPECT_EQ(d.addresses->chat.url, u"https://policy.example/chat/");
  EXPECT_EQ(d.addresses->chat.source, u"policy");
  EXPECT_EQ(d.addresses->update.url, u"http://up.example/");
  EXPECT_EQ(d.addresses->update.source, u"user");

  const AddressDecision none = DecideAddresses({}, kChat, kUpdate);
  ASSERT_TRUE(none.addresses);
  EXPECT_EQ(none.addresses->chat.url, kChat);
  EXPECT_EQ(none.addresses->update.url, kUpdate);
  EXPECT_EQ(none.addresses->update.source, kBuiltInSource);
}

TEST(DecideAddresses, AWrongValueAnywhereRefusesTheStartNamingItsPlace) {
  // Even behind a policy value that would have won.
  const AddressDecision d = DecideAddresses(
      {Source(u"HKLM\\Software\\Policies\\Parlex", u"http://good.example/"),
       Source(u"HKCU\\Software\\Parlex", u"http://good.example/", u"ftp://user:secret@bad.example/x")},
      kChat, kUpdate);
  EXPECT_FALSE(d.addresses);
  EXPECT_EQ(d.error.find(u"HKCU\\Software\\Parlex: UpdateUrl \"ftp://…@bad.example/x\""), 0u)
      << ToUtf8(d.error);
  EXPECT_EQ(d.error.find(u"secret"), std::u16string::npos);
  EXPECT_EQ(d.error.find(u'\n'), std::u16string::npos);

  SettingSource broken = Source(u"/etc/parlex/parlex.conf", std::nullopt);
  broken.error = u"/etc/parlex/parlex.conf line 2: \"oops\" is not a setting";
  const AddressDecision e = DecideAddresses({broken}, kChat, kUpdate);
  EXPECT_FALSE(e.addresses);
  EXPECT_EQ(e.error, broken.error);
}

TEST(ConfText, ReadsBothNamesSkipsCommentsAndRefusesOtherLines) {
  const SettingSource s = ParseConfText(
      "\xEF\xBB\xBF# Parlex for the Shanghai office\r\n\n; chat first\n  chaturl = http://chat.example/ \r\n"
      "UpdateUrl=http://up.example/parlex\nColour=blue\n",
      u"parlex.conf");
  EXPECT_TRUE(s.error.empty()) << ToUtf8(s.error);
  EXPECT_EQ(s.chatUrl, u"http://chat.example/");
  EXPECT_EQ(s.updateUrl, u"http://up.example/parlex");
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_NE(s.notes[0].find(u"line 6"), std::u16string::npos) << ToUtf8(s.notes[0]);

  const SettingSource empty = ParseConfText("", u"parlex.conf");
  EXPECT_FALSE(empty.chatUrl || empty.updateUrl || !empty.error.empty());

  const SettingSource bad =
      ParseConfText("ChatUrl=http://a/\nhttp://b/\n", u"/home/agent/.config/parlex/parlex.conf");
  EXPECT_EQ(bad.error.find(u"/home/agent/.config/parlex/parlex.conf line 2: \"http://b/\""), 0u)
      << ToUtf8(bad.error);
  EXPECT_FALSE(DecideAddresses({bad}, kChat, kUpdate).addresses);

  // An empty value is a wrong value, not an absent one.
  EXPECT_FALSE(DecideAddresses({ParseConfText("ChatUrl=\n", u"f")}, kChat, kUpdate).addresses);
}

TEST(UploadAddress, FollowsTheChatAddressInEffect) {
  EXPECT_EQ(UploadUrlForChat(u"https://chat.example/ostrel/"),
            u"https://chat.example/ostrel/resource/staff/image");
}

}  // namespace
}  // namespace parlex::app

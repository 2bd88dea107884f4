// The page bridge's rules: names, calls, argument order and conversions,
// balloon cuts and which pages may call at all.
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace parlex::app {
namespace {

// Arguments in script order, handed to the rules in the platform's reverse
// order, each converted as the Linux bridge converts page values.
class ScriptArgs : public IBridgeArgs {
 public:
  explicit ScriptArgs(std::vector<ScriptValue> scriptOrder) : values_(std::move(scriptOrder)) {}
  size_t Count() const override { return values_.size(); }
  std::optional<std::u16string> Text(size_t index) const override {
    return ScriptValueToText(values_[values_.size() - 1 - index]);
  }
  std::optional<int32_t> Int32(size_t index) const override {
    return ScriptValueToInt32(values_[values_.size() - 1 - index]);
  }

 private:
  std::vector<ScriptValue> values_;
};

BridgeCall Call(std::u16string_view name, std::vector<ScriptValue> args) {
  std::optional<int32_t> id = BridgeDispIdOf(name);
  return DecideBridgeCall(id.value_or(-1), ScriptArgs(std::move(args)));
}

ScriptValue S(const char16_t* s) { return ScriptValue::String(s); }
ScriptValue N(double n) { return ScriptValue::Number(n); }

TEST(BridgeNames, ExactAndCaseSensitive) {
  EXPECT_EQ(BridgeDispIdOf(u"maxmize"), 100);
  EXPECT_EQ(BridgeDispIdOf(u"notify"), 200);
  EXPECT_EQ(BridgeDispIdOf(u"quit"), 300);
  EXPECT_EQ(BridgeDispIdOf(u"embeded"), 400);
  EXPECT_EQ(BridgeDispIdOf(u"capture"), 500);
  for (std::u16string_view other :
       {u"Quit", u"QUIT", u"maximize", u"Maxmize", u"embedded", u"capture ", u"", u"onFileSent", u"notif"}) {
    EXPECT_FALSE(BridgeDispIdOf(other).has_value());
  }
}

TEST(BridgeCalls, EveryNameWithZeroToThreeArguments) {
  const std::vector<ScriptValue> byCount[] = {{}, {S(u"a")}, {S(u"a"), S(u"b")}, {S(u"a"), S(u"b"), S(u"c")}};
  for (size_t count = 0; count < 4; ++count) {
    SCOPED_TRACE(count);
    EXPECT_EQ(Call(u"maxmize", byCount[count]).op, BridgeOp::kMaximize);
    EXPECT_EQ(Call(u"quit", byCount[count]).op, BridgeOp::kQuit);
    EXPECT_EQ(Call(u"embeded", byCount[count]).op, BridgeOp::kEmbeded);
    EXPECT_EQ(Call(u"notify", byCount[count]).op, count == 2 ? BridgeOp::kNotify : BridgeOp::kNone);
    std::vector<ScriptValue> numbers(count, N(7));
    EXPECT_EQ(Call(u"capture", numbers).op, count == 2 ? BridgeOp::kCapture : BridgeOp::kNone);
  }
  EXPECT_EQ(Call(u"maximize", {}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"Quit", {}).op, BridgeOp::kNone);
  EXPECT_EQ(DecideBridgeCall(600, ScriptArgs({})).op, BridgeOp::kNone);
  EXPECT_EQ(DecideBridgeCall(0, ScriptArgs({})).op, BridgeOp::kNone);
}

TEST(BridgeCalls, ArgumentsInScriptOrder) {
  BridgeCall capture = Call(u"capture", {N(12), N(34)});
  EXPECT_EQ(capture.op, BridgeOp::kCapture);
  EXPECT_EQ(capture.companyId, 12);
  EXPECT_EQ(capture.visitorId, 34);

  BridgeCall notify = Call(u"notify", {S(u"标题"), S(u"正文")});
  EXPECT_EQ(notify.op, BridgeOp::kNotify);
  EXPECT_EQ(notify.title, u"标题");
  EXPECT_EQ(notify.text, u"正文");
}

TEST(BridgeCalls, ArgumentsOfOtherTypesAreConvertedOrTheCallIgnored) {
  BridgeCall fromText = Call(u"capture", {S(u"12"), S(u" -34 ")});
  EXPECT_EQ(fromText.op, BridgeOp::kCapture);
  EXPECT_EQ(fromText.companyId, 12);
  EXPECT_EQ(fromText.visitorId, -34);
  BridgeCall fromFraction = Call(u"capture", {N(12.0), N(2.5)});
  EXPECT_EQ(fromFraction.companyId, 12);
  EXPECT_EQ(fromFraction.visitorId, 2);  // half to even
  EXPECT_EQ(Call(u"capture", {N(3.5), N(-0.5)}).companyId, 4);
  EXPECT_EQ(Call(u"capture", {ScriptValue::Bool(true), ScriptValue::Undefined()}).companyId, -1);

  EXPECT_EQ(Call(u"capture", {ScriptValue::Null(), N(1)}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"capture", {S(u"twelve"), N(1)}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"capture", {N(1), ScriptValue::Object()}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"capture", {N(2147483648.0), N(1)}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"capture", {N(std::nan("")), N(1)}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"capture", {N(-2147483648.0), N(2147483647.0)}).companyId, INT32_MIN);

  BridgeCall numbers = Call(u"notify", {N(12), N(0.1)});
  EXPECT_EQ(numbers.op, BridgeOp::kNotify);
  EXPECT_EQ(numbers.title, u"12");
  EXPECT_EQ(numbers.text, u"0.1");
  BridgeCall empty = Call(u"notify", {ScriptValue::Undefined(), ScriptValue::Bool(false)});
  EXPECT_EQ(empty.op, BridgeOp::kNotify);
  EXPECT_EQ(empty.title, u"");
  EXPECT_EQ(empty.text, u"0");
  EXPECT_EQ(Call(u"notify", {ScriptValue::Null(), S(u"x")}).op, BridgeOp::kNone);
  EXPECT_EQ(Call(u"notify", {S(u"x"), ScriptValue::Object()}).op, BridgeOp::kNone);
}

TEST(BalloonCuts, TitleAndTextNeverSplitASurrogatePair) {
  std::u16string title(70, u'题');
  EXPECT_EQ(BalloonTitle(title).size(), 63u);
  EXPECT_EQ(BalloonTitle(u"Ostrel"), u"Ostrel");
  // A pair whose high half would be unit 63: the whole pair goes.
  std::u16string pairOnEdge = std::u16string(62, u'a') + u"\U0001F600" + u"b";
  EXPECT_EQ(BalloonTitle(pairOnEdge), std::u16string(62, u'a'));
  std::u16string pairInside = std::u16string(61, u'a') + u"\U0001F600" + u"b";
  EXPECT_EQ(BalloonTitle(pairInside), pairInside.substr(0, 63));

  std::u16string text(300, u'x');
  EXPECT_EQ(BalloonText(text).size(), 255u);
  std::u16string textPair = std::u16string(254, u'x') + u"\U0001F600";
  EXPECT_EQ(BalloonText(textPair), std::u16string(254, u'x'));
  EXPECT_EQ(BalloonText(std::u16string(255, u'y')).size(), 255u);
}

TEST(ChatOrigin, OnlyTheChatServiceItself) {
  const std::u16string_view chat = u"http://127.0.0.1:18380/";
  EXPECT_TRUE(IsChatOrigin(u"http://127.0.0.1:18380/embeded", chat));
  EXPECT_TRUE(IsChatOrigin(u"http://127.0.0.1:18380", chat));
  EXPECT_TRUE(IsChatOrigin(u"HTTP://127.0.0.1:18380/other?x#y", chat));
  EXPECT_TRUE(IsChatOrigin(u"http://user@127.0.0.1:18380/", chat));
  EXPECT_FALSE(IsChatOrigin(u"http://127.0.0.1:18381/embeded", chat));
  EXPECT_FALSE(IsChatOrigin(u"https://127.0.0.1:18380/embeded", chat));
  EXPECT_FALSE(IsChatOrigin(u"http://localhost:18380/embeded", chat));
  EXPECT_FALSE(IsChatOrigin(u"http://127.0.0.1:18380.evil.example/", chat));
  EXPECT_FALSE(IsChatOrigin(u"http://127.0.0.1:18380@evil.example/", chat));
  EXPECT_FALSE(IsChatOrigin(u"http://evil.example/http://127.0.0.1:18380/", chat));
  EXPECT_FALSE(IsChatOrigin(u"about:blank", chat));
  EXPECT_FALSE(IsChatOrigin(u"data:text/html,<p>", chat));
  EXPECT_FALSE(IsChatOrigin(u"file:///tmp/embeded", chat));
  EXPECT_FALSE(IsChatOrigin(u"javascript:alert(1)", chat));
  EXPECT_FALSE(IsChatOrigin(u"", chat));
  EXPECT_FALSE(IsChatOrigin(u"null", chat));

  // The scheme's default port, and a base URL with a path.
  const std::u16string_view https = u"https://Chat.Example.com/desk/";
  EXPECT_TRUE(IsChatOrigin(u"https://chat.example.com:443/desk/embeded", https));
  EXPECT_TRUE(IsChatOrigin(u"https://chat.example.com/", https));
  EXPECT_FALSE(IsChatOrigin(u"http://chat.example.com/desk/embeded", https));
  EXPECT_FALSE(IsChatOrigin(u"https://chat.example.com.evil/desk/", https));
  EXPECT_FALSE(IsChatOrigin(u"https://chat.example.com:0/", https));
  EXPECT_TRUE(IsChatOrigin(u"http://[::1]:8080/x", u"http://[::1]:8080/"));
  EXPECT_FALSE(IsChatOrigin(u"http://[::1]:8081/x", u"http://[::1]:8080/"));
}

}  // namespace
}  // namespace parlex::app

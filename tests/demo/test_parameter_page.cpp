// The parameter page against readersim: reading the four values, writing
// each back, and the error boxes when the reader refuses.
#include "form_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zqtest::GetFailed;
using zqtest::Notice;
using zqtest::SetFailed;

class QtParameterPage : public zqtest::FormTest {
protected:
  void OpenPort() {
    Click("Button1");
    ASSERT_EQ(form.lbTips->text(), QStringLiteral("串口打开成功"));
    Settle(); // the read of the parameters that a successful open starts
  }
  void ExpectNoNotice() { EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{}); }
  // Reads the parameters and checks what the page then shows.
  void GetAndExpect(int id, const char16_t *mode, int interval, const char *power) {
    Click("Button3");
    ExpectNoNotice();
    EXPECT_EQ(form.edtReaderID->value(), id);
    EXPECT_EQ(form.cbWorkMode->currentText(), QString::fromUtf16(mode));
    EXPECT_EQ(form.edtInterval->value(), interval);
    EXPECT_EQ(form.cbPower->currentText(), QString::fromLatin1(power));
  }
};

TEST_F(QtParameterPage, GetShowsTheReadersValuesAndEachSetWritesOneBack) {
  zqtest::SimOnCom1 line({"--id", "4660", "--mode", "2", "--interval", "10", "--power", "40"});
  OpenPort();
  GetAndExpect(4660, u"被动工作模式", 10, "40");
  EXPECT_EQ(form.lbTipset->text(), QStringLiteral("获取参数成功"));

  // Every write goes to address 0, whatever the ID box holds: there is no
  // reader 99 on the line.
  SetText(form.edtReaderID, QStringLiteral("99"));
  const struct {
    const char *button;
    std::function<void()> choose;
    const char16_t *success;
  } writes[] = {
      {"Button5", [&] { form.cbWorkMode->setCurrentIndex(0); }, u"设置工作模式成功"},
      {"Button6", [&] { form.cbPower->setCurrentIndex(0); }, u"设置功率成功"},
      {"Button7", [&] { SetText(form.edtInterval, QStringLiteral("25")); }, u"设置间隔成功"},
      {"Button4", [&] { SetText(form.edtReaderID, QStringLiteral("77")); }, u"设置ID成功"},
  };
  for (const auto &w : writes) {
    w.choose();
    Click(w.button);
    ExpectNoNotice();
    EXPECT_EQ(form.lbTipset->text(), QString::fromUtf16(w.success)) << w.button;
  }

  form.cbWorkMode->setCurrentIndex(2);
  form.cbPower->setCurrentIndex(63);
  SetText(form.edtInterval, QStringLiteral("1"));
  SetText(form.edtReaderID, QStringLiteral("1"));
  GetAndExpect(77, u"ASCII主动工作模式", 25, "0");
  EXPECT_EQ(form.lbTipset->text(), QStringLiteral("获取参数成功"));
  EXPECT_TRUE(form.TakeQuestions().empty());
}

TEST_F(QtParameterPage, RefusedOrUnansweredCallsShowTheirErrorBoxesAndChangeNothing) {
  const struct {
    std::vector<std::string> fault;
    std::vector<const char *> failingSets;
  } cases[] = {
      // A new reader ID counts as written on any reply, refused or not.
      {{"--fault-refuse", "1"}, {"Button5", "Button6", "Button7"}},
      {{"--fault-drop", "1"}, {"Button4", "Button5", "Button6", "Button7"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"--id", "4660"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    zqtest::SimOnCom1 line(args);
    OpenPort();
    EXPECT_EQ(form.lbTipset->text(), QStringLiteral("获取参数失败"));
    Click("Button3");
    EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{GetFailed()}) << c.fault[0];
    EXPECT_EQ(form.edtReaderID->value(), 0);
    EXPECT_EQ(form.cbWorkMode->currentIndex(), 2);
    for (const char *b : c.failingSets) {
      Click(b);
      EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{SetFailed()}) << c.fault[0] << " " << b;
    }
    EXPECT_EQ(form.TakeQuestions().size(), 1U); // once, before the first write
    EXPECT_EQ(form.lbTipset->text(), QStringLiteral("获取参数失败"));
    Click("Button2");
  }
}

TEST_F(QtParameterPage, ReaderWithIdZeroCannotBeReadBack) {
  zqtest::SimOnCom1 line({"--id", "0"});
  OpenPort();
  Click("Button3");
  EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{GetFailed()});
}

TEST_F(QtParameterPage, ListWithoutSelectionPassesMinusOne) {
  // The reader refuses mode 0xFF, the low byte of -1; a power of -1 is out
  // of range and never sent.
  zqtest::SimOnCom1 line({"--id", "1"});
  OpenPort();
  form.cbWorkMode->setCurrentIndex(-1);
  Click("Button5");
  form.cbPower->setCurrentIndex(-1);
  Click("Button6");
  EXPECT_EQ(form.TakeNotices(),
            (std::vector<Notice>{SetFailed(), zqtest::OutOfRange(u"功率超出范围，只能是0～63！")}));
  form.cbPower->setCurrentIndex(0); // power 0 is a value like any other
  Click("Button6");
  ExpectNoNotice();
  EXPECT_EQ(form.lbTipset->text(), QStringLiteral("设置功率成功"));
}

// A value the reader cannot hold is refused before anything is sent: the
// reader would keep only its low bits and report success.
TEST_F(QtParameterPage, ValuesOutsideTheReadersRangeAreRefusedWithTheirRange) {
  zqtest::SimOnCom1 line({"--id", "1", "--interval", "10"});
  OpenPort();
  const char16_t *const idRange = u"读写器ID超出范围，只能是0～65535！";
  const char16_t *const intervalRange = u"主动寻卡间隔超出范围，只能是0～255！";
  const struct {
    const char *button;
    SpinEdit *box;
    const char *text;
    const char16_t *refusal; // nullptr: written
    const char16_t *success;
  } cases[] = {
      {"Button4", form.edtReaderID, "70000", idRange, nullptr},
      {"Button4", form.edtReaderID, "-1", idRange, nullptr},
      {"Button7", form.edtInterval, "300", intervalRange, nullptr},
      {"Button7", form.edtInterval, "-5", intervalRange, nullptr},
      {"Button7", form.edtInterval, "255", nullptr, u"设置间隔成功"},
      {"Button7", form.edtInterval, "0", nullptr, u"设置间隔成功"},
      {"Button4", form.edtReaderID, "65535", nullptr, u"设置ID成功"},
      {"Button4", form.edtReaderID, "0", nullptr, u"设置ID成功"},
  };
  for (const auto &c : cases) {
    form.lbTipset->clear();
    SetText(c.box, QString::fromLatin1(c.text));
    const auto issued = form.worker().issued();
    Click(c.button);
    if (c.refusal != nullptr) {
      EXPECT_EQ(form.TakeNotices(), std::vector<Notice>{zqtest::OutOfRange(c.refusal)}) << c.text;
      EXPECT_EQ(form.worker().issued(), issued) << c.text << ": sent";
      EXPECT_TRUE(form.lbTipset->text().isEmpty()) << c.text;
    } else {
      ExpectNoNotice();
      EXPECT_EQ(form.lbTipset->text(), QString::fromUtf16(c.success)) << c.text;
    }
  }
  form.cbPower->setCurrentIndex(63);
  Click("Button6");
  ExpectNoNotice();
  EXPECT_EQ(form.lbTipset->text(), QStringLiteral("设置功率成功"));
}

} // namespace

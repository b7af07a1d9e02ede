// Numeric edit and date picker.
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqDateTime.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The sections are separated by semicolons: positive, negative, zero. With a negative section the
// number loses its own sign, so -2 under (0.00) becomes (2.00). Without one the minus is kept, as
// in -3 under 0. With two sections zero uses the first.
TEST(CurrencyEdit, FormatsByDisplayFormat)
{
    struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {{",0.00;-,0.00", 1234.5, "1,234.50"},
                 {",0.00;-,0.00", -1234.5, "-1,234.50"},
                 {",0.00;-,0.00", 0, "0.00"},
                 {"0", 12, "12"},
                 {"0", 12.6, "13"},
                 {"0", -3, "-3"},
                 {",0.00", 1234567.891, "1,234,567.89"},
                 {"#,##0.##", 0.5, "0.5"},
                 {"0.00;(0.00);'zero'", -2, "(2.00)"},
                 {"0.00;(0.00);'zero'", 0, "zero"}};
    for (const auto& c : cases)
        EXPECT_EQ(TCurrencyEdit::FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
}

// Groups the digits during typing while Text stays free of separators, so that it can be read as a
// number.
TEST(CurrencyEdit, TypingIsFormattedWhileEditing)
{
    QWidget top;
    auto* e = new TCurrencyEdit(&top);
    auto* other = new QLineEdit(&top);
    other->move(0, 30);
    e->SetFormatOnEditing(true);
    e->SetMaxLength(21);
    top.show();
    e->setFocus();
    // Selecting the initial text lets the first key replace it instead of adding to it.
    e->selectAll();
    QSignalSpy spy(e, &TCurrencyEdit::Change);
    QTest::keyClicks(e, "1234567");
    EXPECT_EQ(e->DisplayText(), "1,234,567");
    EXPECT_EQ(e->Value(), 1234567.0);
    EXPECT_EQ(e->Text(), "1234567") << "Text converts back to a number";
    // The letter is dropped and the point and the digit are kept.
    QTest::keyClicks(e, "x.5");
    EXPECT_EQ(e->DisplayText(), "1,234,567.5");
    QTest::keyClicks(e, "55"); // a third decimal is refused
    EXPECT_EQ(e->DisplayText(), "1,234,567.55");
    // Losing the focus formats the text again, which must change neither the display nor the
    // value.
    other->setFocus();
    EXPECT_EQ(e->DisplayText(), "1,234,567.55");
    EXPECT_EQ(e->Text(), "1234567.55");
    EXPECT_GT(spy.count(), 0);
}

TEST(CurrencyEdit, WholeDaysEdit)
{
    QWidget top;
    auto* e = new TCurrencyEdit(&top);
    auto* other = new QLineEdit(&top);
    other->move(0, 30);
    // Without decimals the point is refused too. Typing 1.2a34 thus keeps 1 and 2, drops the point
    // and the letter, and the length limit of 2 stops 3 and 4.
    e->SetDecimalPlaces(0);
    e->SetDisplayFormat("0");
    e->SetMaxLength(2);
    top.show();
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, "1.2a34");
    EXPECT_EQ(e->text(), "12");
    other->setFocus();
    EXPECT_EQ(e->Value(), 12.0);
    EXPECT_EQ(e->DisplayText(), "12");
}

TEST(CurrencyEdit, ValueLimitsAndText)
{
    TCurrencyEdit e;
    // A value above the maximum is cut down to it, so 150 becomes 99.
    e.SetMaxValue(99);
    e.SetValue(150);
    EXPECT_EQ(e.Value(), 99.0);
    // Zero lifts the limit. If it were a real maximum, the 1,234.57 below could not be kept.
    e.SetMaxValue(0);
    e.SetText("abc");
    EXPECT_EQ(e.Value(), 0.0);
    EXPECT_EQ(e.Text(), "0");
    // Separators are skipped on reading, and the value itself is rounded to two decimals, not just
    // its display.
    e.SetText("1,234.567");
    EXPECT_DOUBLE_EQ(e.Value(), 1234.57);
    EXPECT_EQ(e.DisplayText(), "1,234.57");
    // Too large to round to the decimals: kept as it is, never infinite.
    for (const char* huge : {"1e300", "-1.7e308"}) {
        // Scaling by 100 for two decimals takes -1.7e308 out of a double's range, which ends near
        // 1.8e308, while 1e300 still fits. Both must come back unchanged, also through Text.
        e.SetText(huge);
        EXPECT_TRUE(std::isfinite(e.Value())) << huge;
        EXPECT_EQ(e.Value(), QString::fromLatin1(huge).toDouble()) << huge;
        EXPECT_EQ(e.Text().toDouble(), e.Value()) << huge;
    }
}

TEST(CurrencyEdit, AClosingWindowHearsNothingOnFocusOut)
{
    // Typed over the limit: leaving the field keeps the limit, normally with a notification.
    for (const bool destroy : {false, true}) {
        // On the heap, so that one round can destroy the window while the edit still has the
        // focus.
        auto* top = new QWidget;
        auto* e = new TCurrencyEdit(top);
        auto* other = new QLineEdit(top);
        other->move(0, 30);
        e->SetMaxValue(10);
        top->show();
        QApplication::setActiveWindow(top);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, "12");
        int changes = 0;
        // Connected after typing, so it counts just the notification caused by leaving the field.
        // The counter outlives the window, as the slot may still run during its destruction.
        QObject::connect(e, &TCurrencyEdit::Change, [&changes] { ++changes; });
        if (destroy) {
            // Destroying the window takes the focus from the edit as well, but listeners must not
            // be called from a window that is going away.
            delete top;
            EXPECT_EQ(changes, 0);
        } else {
            other->setFocus();
            // The typed 12 is cut to 10 with a single Change.
            EXPECT_EQ(e->Value(), 10.0);
            EXPECT_EQ(changes, 1);
            delete top;
        }
    }
}

TEST(DatePicker, ShortDateCheckBoxAndVariantValue)
{
    QWidget top;
    auto* p = new TvqfDateTimePicker(&top);
    p->resize(129, 21);
    top.show();
    EXPECT_TRUE(p->calendarPopup());
    // The time of day is dropped: 13:05 reads back as midnight.
    p->SetDateTime(QDateTime(QDate(2011, 11, 3), QTime(13, 5)));
    EXPECT_EQ(p->DisplayText(), "2011-11-03");
    EXPECT_EQ(p->DateTime(), QDateTime(QDate(2011, 11, 3), QTime(0, 0)));
    EXPECT_TRUE(p->Checked()) << "without a check box the picker counts as checked";

    p->SetShowCheckbox(true);
    QSignalSpy spy(p, &TvqfDateTimePicker::Change);
    // Null clears the tick and counts as one change, while the date is kept for the next tick.
    p->SetVariantValue(QVariant());
    EXPECT_FALSE(p->Checked());
    EXPECT_FALSE(p->VariantValue().isValid());
    EXPECT_EQ(p->Date(), QDate(2011, 11, 3)) << "Null leaves the date";
    EXPECT_EQ(spy.count(), 1);
    // Setting a date on an unticked picker ticks it too and raises two changes, one for each.
    p->SetVariantValue(QDate(2020, 2, 29));
    EXPECT_TRUE(p->Checked());
    EXPECT_EQ(p->VariantValue().toDate(), QDate(2020, 2, 29));

    // The check box is a child of the picker and is found by its object name, so renaming it
    // breaks this lookup.
    auto* box = p->findChild<QCheckBox*>("chkDate");
    ASSERT_TRUE(box);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(p->Checked());
    EXPECT_EQ(spy.count(), 4); // Null, date and tick, click

    // A lone quote as format blanks the display without touching the date. An empty format brings
    // the short date back.
    p->SetFormat("'");
    EXPECT_EQ(p->DisplayText(), "");
    p->SetFormat(QString());
    EXPECT_EQ(p->DisplayText(), "2020-02-29");
}

// Takes the date part of a date and time, and ignores Null as the picker does.
TEST(MonthCalendar, VariantValue)
{
    TvqfMonthCalendar c;
    c.SetVariantValue(QDateTime(QDate(2021, 5, 6), QTime(8, 0)));
    EXPECT_EQ(c.Date(), QDate(2021, 5, 6));
    c.SetVariantValue(QVariant());
    EXPECT_EQ(c.Date(), QDate(2021, 5, 6));
}

} // namespace

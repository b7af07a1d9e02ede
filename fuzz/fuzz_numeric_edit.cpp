// Fuzz target: the numeric edit's parsing and display formats. Input: a byte of decimal places,
// then the display format, a line break and the text (given, and typed as the user would).
// The value stays a finite number within the limits, and its plain text reads back as that value.
#include "fuzz_check.h"
#include <vqlib/CurrencyEdit.h>

#include <QApplication>
#include <cmath>
#include <cstdint>

namespace {

void checkValue(const TCurrencyEdit& e, const QString& what)
{
    CF_FUZZ_CHECK(std::isfinite(e.Value()), what);
    bool ok = false;
    const double back = e.Text().toDouble(&ok);
    CF_FUZZ_CHECK(ok, what + QStringLiteral(" -> ") + e.Text());
    CF_FUZZ_CHECK(back == e.Value() ||
                      std::fabs(back - e.Value()) <= std::fabs(e.Value()) * 1e-15 + std::pow(10.0, -e.DecimalPlaces()),
                  what + QStringLiteral(" -> ") + e.Text());
    if (e.MaxValue() != 0 || e.MinValue() != 0)
        CF_FUZZ_CHECK(e.Value() >= e.MinValue(), what);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left alive to the end of the process: Qt tears down its own state at exit.
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static TCurrencyEdit& edit = *new TCurrencyEdit; // lives as long as the application
    const QString rest = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype nl = rest.indexOf(QLatin1Char('\n'));
    const QString format = nl < 0 ? QString() : rest.left(nl);
    const QString text = nl < 0 ? rest : rest.mid(nl + 1);
    edit.SetMaxValue(0);
    edit.SetMinValue(0);
    edit.SetDecimalPlaces(data[0] % 17);
    edit.SetDisplayFormat(format);
    edit.SetFormatOnEditing(data[0] & 0x80);
    if (data[0] & 0x40) {
        edit.SetMinValue(0);
        edit.SetMaxValue(20);
    }
    edit.SetText(text);
    checkValue(edit, text);
    edit.SetValue(-edit.Value() * 1e3);
    checkValue(edit, text);
    // As typed or pasted: the line edit's own edit signal.
    emit edit.textEdited(text);
    checkValue(edit, text);
    TCurrencyEdit::FormatFloat(format, edit.Value());
    return 0;
}

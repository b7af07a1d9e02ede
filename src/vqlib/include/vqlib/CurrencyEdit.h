#pragma once
// Numeric edit. Value is a double rounded to DecimalPlaces; the field shows it in DisplayFormat
// (sections "positive;negative;zero" of "0", "#", ",", "." and literal text, e.g. ",0.00;-,0.00"
// or "0"). While the field has the focus it shows the plain number, or the formatted one when
// FormatOnEditing is set. Text() is the plain number (no group separators, shortest form, "0" for
// an empty field) so that it converts back to a number; DisplayText() is what the field shows.
// MaxLength limits the typed characters (digits, sign, decimal point; separators not counted).
// MaxValue / MinValue: both 0 = no limit; otherwise the value is kept within them.
// Change notification: the signal Change(), raised when the user edits and when SetValue changes
// the value.
#include <vqlib/vqlib_export.h>

#include <QLineEdit>

class VQLIB_EXPORT TCurrencyEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(double Value READ Value WRITE SetValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int DecimalPlaces READ DecimalPlaces WRITE SetDecimalPlaces)
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(bool FormatOnEditing READ FormatOnEditing WRITE SetFormatOnEditing)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit TCurrencyEdit(QWidget* parent = nullptr);
    ~TCurrencyEdit() override;

    double Value() const;
    void SetValue(double v);
    void Clear() { SetValue(0); }

    double MaxValue() const { return m_max; }
    void SetMaxValue(double v);
    double MinValue() const { return m_min; }
    void SetMinValue(double v);
    int DecimalPlaces() const { return m_decimals; } // default 2
    void SetDecimalPlaces(int n);
    QString DisplayFormat() const { return m_format; } // default ",0.00;-,0.00"
    void SetDisplayFormat(const QString& f);
    bool FormatOnEditing() const { return m_formatOnEditing; }
    void SetFormatOnEditing(bool on);
    int MaxLength() const { return m_maxLength; } // 0 = no limit
    void SetMaxLength(int n) { m_maxLength = n < 0 ? 0 : n; }

    QString Text() const;              // plain number text
    void SetText(const QString& text); // parsed; text that is no number gives 0
    QString DisplayText() const { return text(); }
    // v formatted with a display format text.
    static QString FormatFloat(const QString& format, double v);

    void setValue(double v) { SetValue(v); }
    void setMaxValue(double v) { SetMaxValue(v); }
    void setMinValue(double v) { SetMinValue(v); }
    void setDecimalPlaces(int v) { SetDecimalPlaces(v); }
    void setDisplayFormat(const QString& v) { SetDisplayFormat(v); }
    void setFormatOnEditing(bool v) { SetFormatOnEditing(v); }
    void setMaxLength(int v) { SetMaxLength(v); } // typed characters, not QLineEdit's limit

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    void showValue();
    void onTextEdited(const QString& t);
    double clamp(double v) const;
    double m_value = 0;
    double m_max = 0;
    double m_min = 0;
    int m_decimals = 2;
    int m_maxLength = 0;
    QString m_format;
    bool m_formatOnEditing = false;
    bool m_editing = false;
    bool m_internal = false;
};

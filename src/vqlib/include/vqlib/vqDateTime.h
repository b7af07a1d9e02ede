#pragma once
// Date picker and month calendar of the library. The picker holds a date only, shows it in the
// short date format "yyyy-MM-dd", has a drop-down calendar and an optional check box.
// Change notification: the signal Change(), raised when the user changes the date or the tick;
// SetDateTime / SetChecked / SetVariantValue raise it only when they change something.
#include <vqlib/vqlib_export.h>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QVariant>

class QCheckBox;

class VQLIB_EXPORT TvqfDateTimePicker : public QDateEdit {
    Q_OBJECT
    Q_PROPERTY(bool ShowCheckbox READ ShowCheckbox WRITE SetShowCheckbox)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(QString Format READ Format WRITE SetFormat)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    static constexpr const char* ShortDateFormat = "yyyy-MM-dd";

    explicit TvqfDateTimePicker(QWidget* parent = nullptr);
    ~TvqfDateTimePicker() override;

    bool ShowCheckbox() const;
    void SetShowCheckbox(bool on);
    // Never ticked off: checked (also without a check box).
    bool Checked() const;
    void SetChecked(bool on);

    QDateTime DateTime() const; // the date at midnight
    QDate Date() const { return date(); }
    void SetDateTime(const QDateTime& value); // the time of day is dropped
    void SetDate(const QDate& value);

    // Null: unticks the check box (the date stays); a date or date-time: sets it and ticks the box.
    void SetVariantValue(const QVariant& value);
    // Null when the check box is shown and not ticked, else the date.
    QVariant VariantValue() const;

    // Display format: empty = the short date format; "'" = the field shows no date.
    QString Format() const { return m_format; }
    void SetFormat(const QString& format);
    // What the field shows.
    QString DisplayText() const;

    // Read-only also freezes the check box.
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool on);
    // Whether anything listens to Change() (the base dialog installs its handler only when not).
    bool HasChangeHandler() const;

    void setShowCheckbox(bool v) { SetShowCheckbox(v); }
    void setChecked(bool v) { SetChecked(v); }
    void setFormat(const QString& v) { SetFormat(v); }

signals:
    void Change();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Losing the focus in a window that is closing notifies nobody.
    void focusOutEvent(QFocusEvent* e) override;
    // Tab leaves the picker instead of walking its date sections.
    bool focusNextPrevChild(bool next) override;

private:
    void layoutCheckBox();
    void applyFormat();
    QCheckBox* m_check = nullptr;
    QString m_format;
    bool m_setting = false;
    bool m_quiet = false;
    bool m_syncingPalette = false;
    bool m_showCheck = false;
};

class VQLIB_EXPORT TvqfMonthCalendar : public QCalendarWidget {
    Q_OBJECT
public:
    explicit TvqfMonthCalendar(QWidget* parent = nullptr);
    ~TvqfMonthCalendar() override;

    QDate Date() const { return selectedDate(); }
    void SetDate(const QDate& d);
    // Null leaves the date unchanged; a date or date-time selects that day.
    void SetVariantValue(const QVariant& value);
    QVariant VariantValue() const { return selectedDate(); }

signals:
    void Change();

private:
    bool m_setting = false;
};

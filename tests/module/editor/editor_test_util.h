#pragma once
// Fixture of the editor tests: a demo database on SQLite, a recorder around the real transport
// (with optional scripted answers for failure paths), recorded message boxes, and helpers that drive
// modal dialogs with real key and mouse events.
#include "QtPrinters.h"
#include "editor/AutoCarryForwardCfgSet.h"
#include <cfdata/cfvariant.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace edtest {

struct TCall {
    QString method;
    QString document;
    int result = 0;
};

// Records every business call; a scripted answer replaces the real one when it returns a value.
class TRecorder : public IBusinessTransport {
public:
    using TScript = std::function<std::optional<int>(TRecorder&, const QString& method, const QString& doc,
                                                     QString& data, QString& message)>;
    explicit TRecorder(std::unique_ptr<IBusinessTransport> inner) : m_inner(std::move(inner)) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        std::optional<int> r;
        if (script)
            r = script(*this, method, document, data, message);
        if (!r)
            r = m_inner->call(method, document, data, message);
        calls.append({method, document, *r});
        return *r;
    }
    int real(const QString& method, const QString& document, QString& data, QString& message)
    {
        return m_inner->call(method, document, data, message);
    }
    QList<TCall> of(const QString& method) const
    {
        QList<TCall> out;
        for (const TCall& c : calls)
            if (c.method == method)
                out << c;
        return out;
    }
    QStringList methods() const
    {
        QStringList out;
        for (const TCall& c : calls)
            out << c.method;
        return out;
    }
    QList<TCall> calls;
    TScript script;

private:
    std::unique_ptr<IBusinessTransport> m_inner;
};

// A poll for a modal dialog belongs to the test that started it. Polls count ticks, and under load
// ticks come late, so a poll can outlast any wait of its test: the fixture ends every poll at the end
// of its test (one that never found its dialog fails there), and a poll never acts in another test.
struct TModalPoll {
    const ::testing::TestInfo* test = nullptr;
    bool mustAppear = true;
    bool ended = false;
};

inline std::vector<std::shared_ptr<TModalPoll>>& ModalPolls()
{
    static std::vector<std::shared_ptr<TModalPoll>> polls;
    return polls;
}

inline void EndModalPolls()
{
    for (const std::shared_ptr<TModalPoll>& p : ModalPolls()) {
        if (!p->ended && p->mustAppear)
            ADD_FAILURE() << "no modal dialog appeared";
        p->ended = true;
    }
    ModalPolls().clear();
}

struct TMessage {
    QString text, title;
    int flags = 0;
};

class EditorTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        s_url = QStringLiteral("sqlite:") + s_dir->filePath(QStringLiteral("editor.db"));
        QString error;
        ASSERT_TRUE(cfserver::InitDatabase(s_url, true, 0, &error)) << error.toStdString();
        Connect(QStringLiteral("admin"));
        vqSetMsgBoxResponder([](const QString& text, const QString& title, int flags) {
            s_messages.append({text, title, flags});
            return 1;
        });
    }
    static void TearDownTestSuite()
    {
        vqSetMsgBoxResponder({});
        SetBusinessTransport(nullptr);
        DisconnectBusinessService();
        delete s_dir;
        s_dir = nullptr;
    }
    static void Connect(const QString& user)
    {
        QString error;
        ASSERT_TRUE(ConnectBusinessService(s_url, user, &error)) << error.toStdString();
        auto rec = std::make_unique<TRecorder>(SetBusinessTransport(nullptr));
        s_rec = rec.get();
        SetBusinessTransport(std::move(rec));
    }

protected:
    void SetUp() override
    {
        s_messages.clear();
        s_rec->calls.clear();
        s_rec->script = nullptr;
        cfeditor::SetPickerLookup(nullptr);
    }
    void TearDown() override
    {
        EndModalPolls();
        s_rec->script = nullptr;
        cfeditor::SetPickerLookup(nullptr);
    }

    static TRecorder& rec() { return *s_rec; }
    static QList<TMessage>& messages() { return s_messages; }
    static QStringList messageTexts()
    {
        QStringList out;
        for (const TMessage& m : s_messages)
            out << m.text;
        return out;
    }

    // One row of a business method as a recordset (null on failure or no row).
    static TRecordsetPtr Query(const QString& method, const QString& doc)
    {
        QString data, message;
        if (s_rec->real(method, doc, data, message) < 0)
            return nullptr;
        TRecordsetPtr rs;
        if (!XmlToRecordSet(data, rs) || !rs || rs->recordCount() == 0)
            return nullptr;
        rs->moveFirst();
        return rs;
    }
    static TRecordsetPtr Rule(int fund, int id)
    {
        return Query(QStringLiteral("QSKJZ_Item"),
                     QStringLiteral("<Params FundID=\"%1\" ItemID=\"%2\"/>").arg(fund).arg(id));
    }
    // Identifier of the demo rule of an account set with this summary.
    static int RuleId(int fund, const QString& summary)
    {
        QString data, message;
        s_rec->real(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund), data, message);
        TRecordsetPtr rs;
        if (!XmlToRecordSet(data, rs) || !rs)
            return -1;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            if (cf::toText(rs->value(QStringLiteral("VC_ZY"))) == summary)
                return rs->value(QStringLiteral("L_BH")).toInt();
        return -1;
    }

    inline static QTemporaryDir* s_dir = nullptr;
    inline static QString s_url;
    inline static TRecorder* s_rec = nullptr;
    inline static QList<TMessage> s_messages;
};

namespace detail {
inline void PollModal(std::shared_ptr<TModalPoll> poll, std::function<bool(QWidget*)> test,
                      std::function<void(QWidget*)> script, int tries)
{
    QTimer::singleShot(10, [poll, test, script, tries]() {
        if (poll->ended || poll->test != ::testing::UnitTest::GetInstance()->current_test_info()) {
            poll->ended = true;
            return;
        }
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || !test(w)) {
            if (tries > 0) {
                PollModal(poll, test, script, tries - 1);
            } else {
                poll->ended = true;
                if (poll->mustAppear)
                    ADD_FAILURE() << "no modal dialog appeared";
            }
            return;
        }
        poll->ended = true;
        QPointer<QWidget> guard(w);
        QApplication::setActiveWindow(w);
        w->activateWindow();
        script(w);
        if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) {
            ADD_FAILURE() << "the script left the dialog open";
            if (auto* d = qobject_cast<QDialog*>(guard.data()))
                d->reject();
        }
    });
}
} // namespace detail

// Runs script on the first modal widget that test accepts, as soon as it shows; whatever the script
// leaves open is closed afterwards (and reported), so a failing test never hangs.
inline void WhenModal(std::function<bool(QWidget*)> test, std::function<void(QWidget*)> script, int tries = 500,
                      bool mustAppear = true)
{
    auto poll = std::make_shared<TModalPoll>();
    poll->test = ::testing::UnitTest::GetInstance()->current_test_info();
    poll->mustAppear = mustAppear;
    ModalPolls().push_back(poll);
    detail::PollModal(std::move(poll), std::move(test), std::move(script), tries);
}

inline void WhenEditor(std::function<void(TCFDetailFrm*)> script)
{
    WhenModal([](QWidget* w) { return qobject_cast<TCFDetailFrm*>(w) != nullptr; },
              [script](QWidget* w) { script(static_cast<TCFDetailFrm*>(w)); });
}

// Types text character by character as key events (works for any script, unlike keyClicks).
inline void TypeText(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c.unicode() < 128 ? int(c.toUpper().unicode()) : 0, Qt::NoModifier,
                        QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, c.unicode() < 128 ? int(c.toUpper().unicode()) : 0, Qt::NoModifier,
                          QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Replaces what an edit (or an editable box's edit field) holds by typed text.
inline void Retype(QWidget* w, const QString& text)
{
    QLineEdit* le = qobject_cast<QLineEdit*>(w);
    if (auto* cb = qobject_cast<QComboBox*>(w))
        le = cb->lineEdit();
    ASSERT_NE(le, nullptr);
    le->setFocus();
    QTest::keyClick(le, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(le, Qt::Key_Backspace);
    TypeText(le, text);
}

// Chooses an item of a drop-down list box with the keyboard (Home, then Down).
inline void ChooseByKeys(TvqValueComboBase* box, const QString& code)
{
    int target = -1;
    for (int i = 0; i < box->count(); ++i)
        if (box->ItemValue(i) == code)
            target = i;
    ASSERT_GE(target, 0) << "code not offered: " << code.toStdString();
    box->setFocus();
    if (box->currentIndex() == target)
        return;
    if (box->currentIndex() < 0 || box->currentIndex() > target) {
        QTest::keyClick(box, Qt::Key_Home);
    }
    while (box->currentIndex() < target)
        QTest::keyClick(box, Qt::Key_Down);
}

inline void Click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

inline QStringList ItemsOf(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace edtest

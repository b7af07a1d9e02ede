#pragma once
// The sign-in dialog of the network business server: server, user and password. Shown before the
// host's window and again when a session has expired (then with a line saying so).
#include <tuvolib/tuvolib_export.h>

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class TUVOLIB_EXPORT TSignInDialog : public QDialog {
    Q_OBJECT
public:
    // Tries to sign in; false with *error (shown in the dialog, which stays open for another try).
    using Attempt =
        std::function<bool(const QString& server, const QString& user, const QString& password, QString* error)>;

    explicit TSignInDialog(QWidget* parent = nullptr);

    void setServer(const QString& server);
    void setUser(const QString& user);
    QString server() const;
    QString user() const;
    // Fixed fields (a session-expired prompt keeps the server and the user it had).
    void setServerEditable(bool editable);
    void setUserEditable(bool editable);
    // A line above the fields, e.g. that the session expired; hidden when empty.
    void setNotice(const QString& text);
    void setAttempt(Attempt attempt);
    // The last failure shown; empty when none.
    QString errorText() const;

    // Puts the focus on the first field still to fill (the password when the user is known).
    void showEvent(QShowEvent* event) override;

public slots:
    // Checks the fields, runs the attempt; closes with Accepted only on success.
    void accept() override;

private:
    void showError(const QString& text);

    QLabel* m_notice;
    QLineEdit* m_server;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_error;
    QPushButton* m_ok;
    Attempt m_attempt;
};

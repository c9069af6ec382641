#pragma once

#include <QObject>
#include <QPointer>

class QFileDialog;
class QLineEdit;
class QPushButton;

namespace tolvane::window {

// Qt's own file dialog can be left stuck after a name is picked from the suggestions under its name box: the
// Open or Save button grey, Enter ignored and the list still up, until Escape. Once a suggestion is picked,
// the name in the box is what Enter and that button confirm, and the list goes away. Typing again hands the
// dialog back to Qt's own handling.
class SuggestionPick final : public QObject {
public:
    // Lives as a child of `dialog`; does nothing on a dialog without the name box it knows.
    explicit SuggestionPick(QFileDialog& dialog);

    // The dialog makes a new Open or Save button whenever its mode changes: call before each showing.
    void prepare();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* acceptButton() const;
    void hideSuggestions() const;
    // Makes the list's selection give way to the name in the box, which is what the person sees.
    void preferTheBox() const;
    bool holdsPick() const;

    QFileDialog& m_dialog;
    QPointer<QLineEdit> m_nameBox;
    QPointer<QObject> m_suggestions;
    QPointer<QPushButton> m_button;
    bool m_picked = false;
};

}  // namespace tolvane::window

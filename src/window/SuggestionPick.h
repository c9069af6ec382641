#pragma once

#include <QObject>
#include <QPointer>

class QFileDialog;
class QLineEdit;
class QMouseEvent;
class QPushButton;

namespace tolvane::window {

// Qt's own file dialog can be left stuck after a name is picked from the suggestions under its name box: the
// Open or Save button grey, Enter ignored and the list still up, until Escape. Once a suggestion is picked,
// the name in the box is what Enter and that button confirm, and the list goes away. Typing again hands the
// dialog back to Qt's own handling.
//
// The list itself is made to hold together: names in the dialog's order from a folder's first listing on,
// matched whatever their case (as the filters are), its highlighted row kept on the name in the box while the
// folder's listing changes under it, and a click on Open or Save while it is up taken by the button.
class SuggestionPick final : public QObject {
public:
    // Lives as a child of `dialog`; does nothing on a dialog without the name box it knows.
    explicit SuggestionPick(QFileDialog& dialog);

    // The dialog makes a new Open or Save button whenever its mode changes: call before each showing.
    void prepare();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* acceptButton() const;
    // A press that the list took because it holds the mouse while it is up, made on the button instead.
    bool pressOnTheButton(const QMouseEvent& press);
    void releaseOnTheButton(const QMouseEvent& release);
    // After the list was filled again, the row of the name in the box is the highlighted one again.
    void rehighlight() const;
    void hideSuggestions() const;
    // Makes the list's selection give way to the name in the box, which is what the person sees.
    void preferTheBox() const;
    bool holdsPick() const;

    QFileDialog& m_dialog;
    QPointer<QLineEdit> m_nameBox;
    QPointer<QObject> m_suggestions;
    QPointer<QPushButton> m_button;
    bool m_picked = false;
    bool m_pressedThrough = false;  // a press made on the button, whose release is still to come
};

}  // namespace tolvane::window

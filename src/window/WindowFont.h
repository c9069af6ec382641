#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <vector>

namespace tolvane::window {

// A caption and the box it must fit in; `padding` is what the control's own frame takes of the width.
struct CaptionBox {
    QString text;
    QSize box;
    int padding = 0;
};

bool captionsFit(const QFont& font, const std::vector<CaptionBox>& captions);

// The boxes of the layout were sized for a small dialog font, narrower than most desktops' default. Starting
// from `base`, this tries a condensed face and then smaller sizes, and stops at the first that fits every
// caption; a base that fits is returned as it is.
QFont fittedFont(const QFont& base, const std::vector<CaptionBox>& captions);

}  // namespace tolvane::window

// The result rendered as a page shows it, by Qt's rich-text engine, with a caption that says
// how span classes are shown, or that the preview is paused for a large result.
#pragma once

#include <QWidget>

#include "ConversionOptions.h"

class QLabel;
class QTextEdit;

namespace codavel
{

class ResultView;

class Preview : public QWidget
{
public:
    explicit Preview(QWidget* parent = nullptr);

    // Qt lays rich text out in one go on the window's thread, in time growing with its size:
    // above this many characters of the view the preview pauses instead.
    static constexpr int kLimitChars = 256 * 1024;

    // Renders the view's text, the fragment as edited, as rich editors get it: span classes in
    // the colours `options` give them. Above kLimitChars it empties and says it is paused.
    void render(const ResultView& view, const ConversionOptions& options);
    bool paused() const { return paused_; }

    QLabel* caption = nullptr;
    QTextEdit* page = nullptr;

private:
    bool paused_ = false;
};

} // namespace codavel

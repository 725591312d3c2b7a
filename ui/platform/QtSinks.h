// The converter's output into Qt's containers. Both grow in place where they can and leave new
// room unset, so a form of tens of megabytes costs its own size and no copy beside it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "Converter.h"

namespace codavel
{

// Into a QByteArray, as the clipboard's rich forms are given to Qt.
class ByteArraySink final : public HtmlSink
{
public:
    explicit ByteArraySink(QByteArray& out)
        : out_(out)
    {
        out_.clear();
    }

    // Trims the array to what was written.
    void finish()
    {
        out_.truncate(next_ ? next_ - out_.constData() : 0);
        out_.squeeze();
    }

private:
    void makeRoom(std::size_t atLeast) override
    {
        const qsizetype used = next_ ? next_ - out_.constData() : 0;
        out_.resize(used + static_cast<qsizetype>(atLeast));
        out_.resize(out_.capacity()); // the room Qt's growth gave, without growing again
        next_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    QByteArray& out_;
};

// `head`, then what `form` writes, as one QByteArray.
inline QByteArray bytesOf(const std::function<void(HtmlSink&)>& form, std::string_view head = {})
{
    QByteArray all;
    ByteArraySink sink(all);
    sink.write(head);
    form(sink);
    sink.finish();
    return all;
}

// Decoded from UTF-8 into a QString as it comes, through a buffer of its own: a fragment is
// never held as bytes beside its text.
class DecodingSink final : public HtmlSink
{
public:
    explicit DecodingSink(QString& out)
        : out_(out)
        , buffer_(new char[kBuffer])
    {
        out_.clear();
        next_ = buffer_.get();
        end_ = next_ + kBuffer;
    }

    void finish()
    {
        flush();
        out_.squeeze();
    }
    qint64 bytes() const { return bytes_; }
    qint64 lineFeeds() const { return lineFeeds_; }

private:
    static constexpr qsizetype kBuffer = qsizetype { 1 } << 20;

    void makeRoom(std::size_t) override { flush(); }
    void flush()
    {
        const QByteArrayView written(buffer_.get(), next_ - buffer_.get());
        bytes_ += written.size();
        lineFeeds_ += std::count(written.begin(), written.end(), '\n');
        const qsizetype at = out_.size();
        out_.resize(at + decoder_.requiredSpace(written.size()));
        const QChar* const end = decoder_.appendToBuffer(out_.data() + at, written);
        out_.truncate(end - out_.constData());
        next_ = buffer_.get();
    }

    QString& out_;
    std::unique_ptr<char[]> buffer_;
    QStringDecoder decoder_ { QStringDecoder::Utf8 };
    qint64 bytes_ = 0;
    qint64 lineFeeds_ = 0;
};

} // namespace codavel

#pragma once
// Output of the bench tools: whole lines, flushed at once so a reader of a pipe sees each line as it comes.
#include <QString>
#include <cstdio>

inline void printLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

#include "fuzzcheck.h"
#include "tasks/taskfile.h"

#include <QStringDecoder>
#include <algorithm>

// Whatever bytes nr.ini holds, the tasks read from it survive a save and a second load unchanged,
// and saving them again gives the same bytes. The literal reading is the plain GBK one; the default
// reading differs from it only for UTF-8 and refused files, and a refusal's line is fit to show.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<TaskRecord> tasks = TaskFile::fromText(TaskFile::decode(bytes));

    const QString text = TaskFile::toText(tasks);
    FUZZ_CHECK(text.count(TaskFile::recordMark()) == tasks.size());
    FUZZ_CHECK(text.isEmpty() || text.endsWith(TaskFile::recordMark()));

    const QByteArray saved = TaskFile::encode(text);
    const QList<TaskRecord> reloaded = TaskFile::fromText(TaskFile::decode(saved));
    FUZZ_CHECK(reloaded == tasks);
    FUZZ_CHECK(TaskFile::encode(TaskFile::toText(reloaded)) == saved);

    for (const TaskRecord& task : tasks)
        FUZZ_CHECK(TaskFile::markInside(task).isEmpty());

    const TaskFile::Contents literal = TaskFile::readBytes(bytes, true);
    FUZZ_CHECK(literal.tasks == tasks && !literal.utf8 && !literal.refused());
    const TaskFile::Contents contents = TaskFile::readBytes(bytes, false);
    // The quick UTF-8 check agrees with Qt's decoder.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString asUtf8 = utf8.decode(bytes);
    const bool nonAscii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
    FUZZ_CHECK(contents.utf8 == (nonAscii && !utf8.hasError()));
    if (contents.refused()) {
        FUZZ_CHECK(contents.tasks.isEmpty() && !contents.badLineText.isEmpty());
        FUZZ_CHECK(contents.badLineText.size() <= 41);
        for (const QChar c : contents.badLineText)
            FUZZ_CHECK(c.category() != QChar::Other_Control);
    } else if (!contents.utf8) {
        FUZZ_CHECK(contents.tasks == tasks);
    }
    const QList<char32_t> lacking = TaskFile::charactersGbkLacks(contents.tasks);
    FUZZ_CHECK(lacking.isEmpty() == TaskFile::describeCharacters(lacking).isEmpty());
    return 0;
}

#include "fuzzcheck.h"
#include "tasks/taskfile.h"

// Whatever bytes nr.ini holds, the tasks read from it survive a save and a second load unchanged,
// and saving them again gives the same bytes.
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
    return 0;
}

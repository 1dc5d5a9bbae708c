// Child of the crash tests, run inside the test's machine root:
//   crash_child workload <path> <page size> <k>   runs the workload and kills itself at the
//                                                 k-th write, truncation or flush (a write
//                                                 puts down half of its bytes first)
//   crash_child open <path>                       exits with the code of opening the pager
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_test_support.h"
#include "pal/windows.h"
#include "strata/pager.h"

namespace {

using namespace Stowa;

// Shared by every file the workload opens, so k counts calls on the database and its journal
// together. With k = 3 two calls pass and the third kills; a k of 0 or less steps past zero and
// never fires.
long g_remaining = 0;

class KillingFile final : public IDbFile {
public:
    explicit KillingFile(std::unique_ptr<IDbFile> file) : file_(std::move(file)) {}
    int Read(ULONGLONG offset, void* buffer, DWORD size, DWORD* read) override
    {
        return file_->Read(offset, buffer, size, read);
    }
    int Write(ULONGLONG offset, const void* buffer, DWORD size) override
    {
        // The countdown runs before the real call, in the same order as MemoryFiles::Count, so a
        // dry run in memory with the same k stops at the same call.
        if (--g_remaining == 0) {
            file_->Write(offset, buffer, size / 2);
            // SIGKILL cannot be caught: no destructor runs and no journal is tidied up. Of a
            // 1024-byte page only the first 512 bytes were handed on.
            raise(SIGKILL);
        }
        return file_->Write(offset, buffer, size);
    }
    int Size(ULONGLONG* size) override { return file_->Size(size); }
    int Truncate(ULONGLONG size) override
    {
        if (--g_remaining == 0) raise(SIGKILL);
        return file_->Truncate(size);
    }
    int Flush() override
    {
        if (--g_remaining == 0) raise(SIGKILL);
        return file_->Flush();
    }

private:
    std::unique_ptr<IDbFile> file_;
};

class KillingFiles final : public IDbFileSystem {
public:
    int Open(const WCHAR* path, bool create, bool hidden, std::unique_ptr<IDbFile>* file) override
    {
        std::unique_ptr<IDbFile> real;
        int rc = PlatformDbFiles().Open(path, create, hidden, &real);
        if (rc == kDbOk) *file = std::make_unique<KillingFile>(std::move(real));
        return rc;
    }
    // Deletes are not counted here, nor in MemoryFiles, which keeps the two numberings of k equal.
    bool Delete(const WCHAR* path) override { return PlatformDbFiles().Delete(path); }
};

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // A failed CommandLineToArgvW leaves an empty vector, which the size check turns into exit
    // code 100.
    const std::vector<std::u16string> args(argv, argv + (argv != nullptr ? count : 0));
    LocalFree(argv);
    if (args.size() < 3) return 100;
    const std::u16string& mode = args[1];
    const WCHAR* path = args[2].c_str();
    if (mode == u"open") {
        DbPager* pager = nullptr;
        int rc = OpenPager(path, 0, true, &pager);
        ClosePager(pager);
        return rc;
    }
    if (mode != u"workload" || args.size() < 5) return 100;
    const std::string size(args[3].begin(), args[3].end());
    const std::string k(args[4].begin(), args[4].end());
    g_remaining = std::atol(k.c_str());
    KillingFiles files;
    int committed = 0;
    // When k lies beyond the last call, nothing kills the child and it exits with the workload's
    // own result.
    return strata_test::RunWorkload(path, static_cast<uint32_t>(std::atol(size.c_str())), files, &committed);
}

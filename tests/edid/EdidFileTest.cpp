// Every real EDID in the test data folder through the page's "...": accept_* files are taken
// whole, reject_* files are refused with the page's message.

#include <sys/stat.h>
#include <unistd.h>

#include "EdidSession.h"

namespace hmc::test {
namespace {

namespace fs = std::filesystem;

using EdidFiles = EdidSession;

// The folder's files with the exact extension ".BIN" are sorted so they run in a fixed order. Each
// file is judged against the path, block and message count taken just before it. This way a
// rejected file is shown to leave whatever the last accepted file put in place.
TEST_F(EdidFiles, AcceptsEveryAcceptFileAndRejectsEveryRejectFile) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(EdidTestData()))
        if (e.path().extension() == ".BIN") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int accepts = 0, rejects = 0;
    okAfterMs = 10;
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        SCOPED_TRACE(name);
        // rfind with start position 0 only matches at the front, so it is a prefix test. A name
        // such as "reject_accept_x" does not count as an accept file.
        const bool accept = name.rfind("accept_", 0) == 0;
        // A file with neither prefix stops the test, rather than being counted as a reject.
        ASSERT_TRUE(accept || name.rfind("reject_", 0) == 0) << "neither accept_ nor reject_";
        const std::string pathBefore = page->Text(IDC_EDID_FILE_PATH);
        const SDataBlock blockBefore = state().edidBlock;
        const std::size_t shown = messages.size();
        OpenFile(f.string());
        if (accept) {
            ++accepts;
            EXPECT_EQ(messages.size(), shown);
            EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), f.string());
            std::vector<std::uint8_t> data = ReadBytes(f);
            // The expected block is the file padded with zeros to 256 bytes, so a 128-byte file's
            // second half is compared against zeros.
            data.resize(256, 0);
            EXPECT_EQ(Hex(state().edidBlock.Payload(), 256), Hex(data));
        } else {
            ++rejects;
            // ASSERT rather than EXPECT, so messages.back() is never read when no message was
            // added.
            ASSERT_EQ(messages.size(), shown + 1);
            EXPECT_NE(messages.back().find(" 不正なEDIDファイルです"), std::string::npos);
            EXPECT_EQ(page->Text(IDC_EDID_FILE_PATH), pathBefore);
            EXPECT_EQ(state().edidBlock.bytes, blockBefore.bytes);
        }
    }
    // Both counts must be above zero, so an empty folder or one holding a single kind of file
    // cannot pass.
    EXPECT_GT(accepts, 0);
    EXPECT_GT(rejects, 0);
}

// The checks on their own, on made-up data next to the real files: each single fault.
TEST(EdidFileCheck, EachCheckOnItsOwn) {
    // Builds valid data filled with 0x11: the header, the extension count at byte 126, and byte
    // 127 cleared before NegatedSum runs over all 128 bytes. That way the fill value does not
    // enter the result. For 256 bytes, byte 255 is computed from the second block's first 127
    // bytes.
    auto base = [](std::size_t n, std::uint8_t extensions) {
        std::vector<std::uint8_t> d(n, 0x11);
        const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(std::begin(header), std::end(header), d.begin());
        d[126] = extensions;
        d[127] = 0;
        d[127] = NegatedSum(d.data(), 128);
        if (n == 256) d[255] = static_cast<std::uint8_t>(NegatedSum(d.data() + 128, 127));
        return d;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        CEdidFile::Result want;
    };
    // Takes the data by value and changes one byte, so every case starts from an untouched base.
    auto with = [](std::vector<std::uint8_t> d, std::size_t at, std::uint8_t v) {
        d[at] = v;
        return d;
    };
    const auto A = CEdidFile::Result::Accepted, R = CEdidFile::Result::Rejected;
    // Each case differs from valid data in one way. Byte 200 set to 0x77 is accepted with
    // extension count 0 but rejected with count 1, so the second block is only checked when one
    // extension is announced.
    const Case cases[] = {
        {"128, no extension", base(128, 0), A},
        {"128 announcing one extension (zero padding passes)", base(128, 1), A},
        {"256 with one extension", base(256, 1), A},
        {"256, extension count 0, second half not looked at", with(base(256, 0), 200, 0x77), A},
        {"256, bad second block", with(base(256, 1), 200, 0x77), R},
        {"bad first block", with(base(128, 0), 20, 0x12), R},
        {"header", with(base(128, 0), 7, 0x01), R},
        {"two extensions", base(256, 2), R},
        {"255 extensions", base(256, 0xFF), R},
        {"length 129",
         [&] {
             auto d = base(128, 0);
             d.push_back(0x0A);
             return d;
         }(),
         R},
        {"length 127",
         [&] {
             // Dropping the last byte leaves 127 bytes, with byte 127 gone.
             auto d = base(128, 0);
             d.pop_back();
             return d;
         }(),
         R},
        {"empty", {}, R},
    };
    // A fresh CEdidFile for each case, so nothing carries over between checks.
    for (const Case& c : cases) {
        CEdidFile f;
        EXPECT_EQ(f.Check(c.data.data(), c.data.size()), c.want) << c.what;
    }
}

}  // namespace
// A named pipe without a writer or a device would hang the window on open or read: such a
// path is refused as an unreadable file, at once.
TEST(EdidFileCheck, PipesAndDevicesAreRefusedWithoutWaiting) {
    // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl then names the created folder.
    char tmpl[] = "/tmp/hmc-edid-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string fifo = std::string(tmpl) + "/pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer, a character device and a directory must all give CannotOpen. Opening
    // a FIFO for reading blocks until a writer appears, so this test would hang if Load waited on
    // it.
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(tmpl)}) {
        CEdidFile f;
        EXPECT_EQ(f.Load(path), CEdidFile::Result::CannotOpen) << path;
    }
    ::unlink(fifo.c_str());
    ::rmdir(tmpl);
}

}  // namespace hmc::test

// The background store, its transfer to the page and its commands, on real files in the test's
// data folder. Hostile ids, extensions and paths must never reach a file outside the store's own.
#include "ui/background.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/activity_log.h"
#include "model/shared_helpers.h"
#include "platform/fake/fake_platform.h"
#include "seq_command_fixture.h"
#include "store/data_files.h"
#include "temp_dir.h"
#include "ui/command_dispatch.h"
#include "ui/ui_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

std::string Path(const std::string& name) { return DataFiles::PathOf(name); }
// Looks at the entry itself and not through a link, so a link whose target is gone still counts as
// there. A missing file or an error gives false instead of an exception.
bool Exists(const std::string& name) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(Path(name), ec));
}
std::string B64(const std::string& bytes) { return Base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

// Every file of a folder with its content, links as "-> target".
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // The keys are paths relative to the folder and the map keeps them sorted, so two snapshots
  // compare with == and a change in any name, content or link target shows.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // Links have to be asked about first: is_regular_file() follows a link, and a link to a file
    // would otherwise be recorded with that file's content.
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = ReadFile(entry.path().string());
    } else {
      files[name] = "<dir>";
    }
  }
  return files;
}

// Empties the data folder before and after each test, so the files found in it are those the test
// or the store wrote. Most tests compare the messages collected by posted() and the files on disk,
// since those two are what the page and the next start get to see.
class BackgroundTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    data_ = GetDataDir();
    // Comes after the base set-up, so whatever that left in the folder goes as well.
    fs::remove_all(data_);
    fs::create_directories(data_);
  }
  void TearDown() override {
    SeqCommandTest::TearDown();
    // Comes after the base tear-down, so files written during it go too; the folder itself is put
    // back for the next test.
    fs::remove_all(data_);
    fs::create_directories(data_);
  }

  // SendImage() posts nothing unless the profile's kind is "image", so tests that expect a picture
  // message call this first. It changes the profile only; the picture itself is set apart from it.
  static void ShowImage(float opacity = 0.55f) {
    Profile p = Store::instance->CopyCurrentProfile();
    p.cfg.bg_anim_type = "image";
    p.cfg.bg_image_opacity = opacity;
    Store::instance->UpdateCurrentProfile(p);
  }
  static Profile Current() { return Store::instance->CopyCurrentProfile(); }
  static nlohmann::json Parsed(const std::string& text) { return nlohmann::json::parse(text); }
  // Reduces the messages to their types, in the order sent. A message that is not valid JSON
  // throws here and fails the test.
  static std::vector<std::string> Types() {
    std::vector<std::string> types;
    for (const std::string& text : posted()) types.push_back(Parsed(text)["type"]);
    return types;
  }
  // Plays a whole upload: the begin, one message for each chunk in order, and the end. The opacity
  // is passed as text, as it stands in the message, so that a test can send an empty one.
  static void Upload(const std::string& ext, const std::string& opacity, const std::vector<std::string>& chunks) {
    Send(nlohmann::json{{"action", "bgUploadBegin"}, {"ext", ext}, {"opacity", opacity}}.dump());
    for (const std::string& chunk : chunks) Send(nlohmann::json{{"action", "bgUploadChunk"}, {"data", chunk}}.dump());
    Send(R"({"action":"bgUploadEnd"})");
  }

  std::string data_;
};

// ---- Names ----------------------------------------------------------------------------------

TEST_F(BackgroundTest, IdsExtensionsAndMimeTypes) {
  // The ids are pinned as fixed values because they are part of the file names on disk: with
  // another hash, a picture saved earlier and added again would get a second entry under a new
  // name.
  EXPECT_EQ(Background::HashId("abc"), "e16801510db89efd");
  EXPECT_EQ(Background::HashId(""), "14650fb0739d0383");

  // A known type passes in lower case; an unknown, empty or absent one becomes png. jpeg and jpg
  // are not merged, each stays as it was written.
  const std::pair<const char*, const char*> normalized[] = {
      {"C:\\pics\\Sky.JPEG", "jpeg"}, {"a.Jpg", "jpg"},   {"x.tiff", "png"}, {"noext", "png"},      {"dot.", "png"},
      {"/home/u/a.b/pic.GIF", "gif"}, {"x.webp", "webp"}, {"x.BMP", "bmp"},  {"a.png/../x", "png"},
  };
  for (const auto& [name, ext] : normalized) EXPECT_EQ(Background::NormalizeExt(name), ext) << name;

  // In these rows all but ASCII letters fall away, the rest goes to lower case and is cut to five
  // characters, and when nothing is left the answer is png. Unlike NormalizeExt(), no list of
  // types is consulted: "x.png" becomes xpng, not png.
  const std::pair<std::string, const char*> sanitized[] = {
      {".JP-EG", "jpeg"},
      {"abcdefgh", "abcde"},
      {"JPEG!", "jpeg"},
      {"", "png"},
      {"../..", "png"},
      {"a/b\\c", "abc"},
      {std::string("p\0ng", 4), "png"},
      {"\xC3\xA9t\xC3\xA9", "t"},
      {"x.png", "xpng"},
  };
  for (const auto& [text, ext] : sanitized) EXPECT_EQ(Background::SanitizeExt(text), ext) << text;

  // The type comes from what follows the dot, in either case, so the bare word png has none and
  // gets the general type.
  const std::pair<const char*, const char*> mime[] = {
      {"x.JPG", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},
      {"x.png", "image/png"},
      {"x.gif", "image/gif"},
      {"x.webp", "image/webp"},
      {"x.bmp", "image/bmp"},
      {"x.tiff", "application/octet-stream"},
      {"png", "application/octet-stream"},
  };
  for (const auto& [name, type] : mime) EXPECT_EQ(Background::MimeForExt(name), type) << name;

  for (const char* id : {"0123456789abcdef", "e16801510db89efd"}) EXPECT_TRUE(Background::IsLibraryId(id)) << id;
  // An id is exactly 16 lower-case hex digits. "../../../etc/pas" is 16 characters long as well,
  // so a check of the length alone would let it through. The explicit length 16 keeps the NUL
  // inside the string, where a plain literal would end before it.
  for (const std::string& id :
       std::vector<std::string>{"", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "../../../etc/pas",
                                "0123456789abcde/", std::string("0123456789abcde\0", 16), "0123456789abcdeg"}) {
    EXPECT_FALSE(Background::IsLibraryId(id)) << id;
  }
}

// ---- The library ----------------------------------------------------------------------------

TEST_F(BackgroundTest, ManifestLines) {
  // A line is an id, a TAB and an extension, ended by CR LF or LF alone. All four lines are
  // tolerated, so the list does not count as damaged; the last check confirms that by expecting no
  // notice.
  WriteFile(Path("bg_library.manifest"),
            "0011223344556677\n"          // no TAB: png
            "\tgif\r\n"                   // no id: skipped
            "\r\n"                        // blank
            "8899aabbccddeeff\twebp\n");  // LF only
  // Neither id has a picture file in the folder here, and both are listed all the same.
  const std::vector<Background::LibItem> items = Background::LoadManifest();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "0011223344556677");
  EXPECT_EQ(items[0].ext, "png");
  EXPECT_EQ(items[1].id, "8899aabbccddeeff");
  EXPECT_EQ(items[1].ext, "webp");
  EXPECT_TRUE(DataFiles::TakeKeptNotices().empty());
}

// A list that holds anything but entries of this store (a damaged file, or ids that would name
// files elsewhere) is kept aside, and the pictures on disk are listed again: none of them is left
// unlisted, and no hostile id reaches a file name.
TEST_F(BackgroundTest, ADamagedListIsKeptAsideAndThePicturesOnDiskListedAgain) {
  // LibAdd() writes the picture files that the list is rebuilt from in each round below; only the
  // list itself gets damaged.
  const std::string one = Background::LibAdd("R0lG", "gif");
  const std::string two = Background::LibAdd("iVBO", "png");
  // The list follows the order the pictures were added in.
  fs::last_write_time(Path("bg_lib_" + two + ".dat"),
                      fs::last_write_time(Path("bg_lib_" + one + ".dat")) + std::chrono::seconds(1));
  // One bad line is enough to give up the whole list, even when a good entry stands before it: the
  // fourth text holds a complete line for the first picture and then 7 of the 16 characters of the
  // second id.
  const std::string kinds[] = {
      "../config.json\tpng\r\n",                         // would name a file elsewhere
      one + "/../../x\tpng\r\n",                         // likewise
      "AABBCCDDEEFF0011\tpng\r\n",                       // upper case is not an id this store makes
      one + "\tgif\r\n" + two.substr(0, 7),              // cut short
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),  // something else entirely
      one + "\tg i f\r\n",                               // an extension that is not one
  };
  for (const std::string& damaged : kinds) {
    // Takes away the notices of the round before, so that the single one expected below belongs to
    // this damage.
    DataFiles::TakeKeptNotices();
    // Removes the copy kept in the round before, so that exactly one can be expected again. The
    // dot at the end of the prefix spares the list itself.
    for (const auto& e : fs::directory_iterator(data_)) {
      if (e.path().filename().string().starts_with("bg_library.manifest.")) fs::remove(e.path());
    }
    WriteFile(Path("bg_library.manifest"), damaged);
    // Must give both pictures whatever the damage was, in the order of the files' times, which
    // were set one second apart above.
    const std::vector<Background::LibItem> items = Background::LoadManifest();
    ASSERT_EQ(items.size(), 2u) << damaged;
    EXPECT_EQ(items[0].id, one);
    EXPECT_EQ(items[0].ext, "gif");
    EXPECT_EQ(items[1].id, two);
    // The rebuilt list is already on disk when LoadManifest() returns, so the next load finds a
    // list it can read.
    EXPECT_EQ(ReadFile(Path("bg_library.manifest")), one + "\tgif\r\n" + two + "\tpng\r\n") << damaged;
    const std::vector<DataFiles::KeptNotice> notices = DataFiles::TakeKeptNotices();
    ASSERT_EQ(notices.size(), 1u) << damaged;
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data_)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("bg_library.manifest.unreadable-")) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u) << damaged;
    // The copy holds the damaged bytes unchanged, and the notice names it, so the user can find it
    // in the folder.
    EXPECT_EQ(ReadFile(Path(kept[0])), damaged);
    EXPECT_NE(notices[0].text.find(kept[0]), std::string::npos) << notices[0].text;
  }
}

// A list that still reads but names fewer pictures than the data folder holds (emptied, cut short
// at a line's end, an older copy put back) hides none of them after the next start: they follow
// those it names, oldest first. Nothing was damaged, so nothing is kept aside.
TEST_F(BackgroundTest, AListThatMissesPicturesOnDiskListsThemAgainAtStart) {
  const std::string one = Background::LibAdd("R0lG", "gif");
  const std::string two = Background::LibAdd("iVBO", "png");
  const std::string three = Background::LibAdd("Qk0=", "bmp");
  // Explicit steps of one second fix the order one, two, three, however fast the files were
  // written and however coarse the file system's times are.
  const auto added = fs::last_write_time(Path("bg_lib_" + one + ".dat"));
  fs::last_write_time(Path("bg_lib_" + two + ".dat"), added + std::chrono::seconds(1));
  fs::last_write_time(Path("bg_lib_" + three + ".dat"), added + std::chrono::seconds(2));
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> ids;
  };
  // Entries in the list keep their order and the missing ones follow by age. In the last case the
  // list names three and one, so two comes at the end although it is older than three.
  const Case kCases[] = {
      {"empty", "", {one, two, three}},
      {"cut after a line", one + "\tgif\r\n", {one, two, three}},
      {"an older order", three + "\tbmp\r\n" + one + "\tgif\r\n", {three, one, two}},
  };
  for (const Case& c : kCases) {
    // This and the next two lines bring back the state of a fresh start, so the log and the
    // notices checked below hold only what this case caused.
    Background::Reset();  // a new run
    g_activity_log.Clear();
    DataFiles::TakeKeptNotices();
    WriteFile(Path("bg_library.manifest"), c.list);
    std::vector<std::string> ids;
    for (const Background::LibItem& item : Background::LoadManifest()) ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids) << c.what;
    // The second load reads what the first one saved, so a list completed only in memory would
    // show here.
    ids.clear();
    for (const Background::LibItem& item : Background::LoadManifest()) ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids) << c.what << ": the list saved";
    // Picture two is missing from all three lists, so finding its line in the file proves that the
    // list was written again.
    EXPECT_NE(ReadFile(Path("bg_library.manifest")).find(two + "\tpng\r\n"), std::string::npos) << c.what;
    EXPECT_TRUE(DataFiles::TakeKeptNotices().empty()) << c.what;
    EXPECT_NE(g_activity_log.DumpText().find("missing from bg_library.manifest"), std::string::npos) << c.what;
  }
}

TEST_F(BackgroundTest, LibraryAddReadDelete) {
  // One picture makes two files and a line: its text in the .dat, its extension in the .meta, and
  // both its id and extension in the manifest.
  const std::string id = Background::LibAdd("R0lG", "gif");
  EXPECT_EQ(id, Background::HashId("R0lG"));
  EXPECT_EQ(ReadFile(Path("bg_lib_" + id + ".dat")), "R0lG");
  EXPECT_EQ(ReadFile(Path("bg_lib_" + id + ".meta")), "gif\r\n");
  EXPECT_EQ(ReadFile(Path("bg_library.manifest")), id + "\tgif\r\n");
  EXPECT_EQ(Background::LibAdd("", "png"), "");

  // The same picture again, even under another extension, changes nothing.
  const auto before = Snapshot(data_);
  // The id is made from the picture text alone, so asking with png finds the gif entry, and the
  // extension given first stays.
  EXPECT_EQ(Background::LibAdd("R0lG", "png"), id);
  EXPECT_EQ(Snapshot(data_), before);

  std::string ext;
  EXPECT_EQ(Background::LibRead(id, ext), "R0lG");
  EXPECT_EQ(ext, "gif");
  // A .meta that arrived from elsewhere is cleaned when read.
  WriteFile(Path("bg_lib_" + id + ".meta"), "../../Evil/PNG\r\nsecond line\r\n");
  Background::LibRead(id, ext);
  // "../../Evil/PNG" loses its dots and slashes, goes to lower case as evilpng and is cut to five
  // characters. The second line of the file is not used.
  EXPECT_EQ(ext, "evilp");

  // Deleting an id that is not listed still rewrites the manifest.
  const std::string other = Background::LibAdd("AAAA", "png");
  WriteFile(Path("bg_library.manifest"), id + "\tgif\r\n\r\n" + other + "\tpng\n");
  // The id has the right form but no entry. That the list was rewritten shows in its text: the
  // blank line is gone and the line that ended in LF alone now ends in CR LF.
  Background::LibDelete("ffffffffffffffff");
  EXPECT_EQ(ReadFile(Path("bg_library.manifest")), id + "\tgif\r\n" + other + "\tpng\r\n");
  Background::LibDelete(id);
  EXPECT_FALSE(Exists("bg_lib_" + id + ".dat"));
  EXPECT_FALSE(Exists("bg_lib_" + id + ".meta"));
  EXPECT_EQ(ReadFile(Path("bg_library.manifest")), other + "\tpng\r\n");
  Background::LibDelete(other);
  // ReadFile() gives an empty string for a missing file too, so this checks that no entry is left,
  // not that the file is still there.
  EXPECT_EQ(ReadFile(Path("bg_library.manifest")), "");
}

// Ids from the page name files only when they are ids this store makes: files beside the data
// folder, in it, and behind links stay as they were.
TEST_F(BackgroundTest, HostileIdsFromThePageTouchNothing) {
  // A neighbour of the data folder that the ids below try to name. It has both a .dat and a .meta,
  // since a library entry consists of the two.
  const fs::path outside = fs::path(data_).parent_path() / "outside";
  fs::create_directories(outside);
  WriteFile((outside / "victim.dat").string(), "keep");
  WriteFile((outside / "victim.meta").string(), "keep");
  WriteFile(Path("config.json"), "{}");
  WriteFile(Path("bg_lib_.dat"), "stray");
  const std::string id = Background::LibAdd("AAAA", "png");
  const auto before_data = Snapshot(data_);
  const auto before_outside = Snapshot(outside);

  // Some of these are close to valid: they begin or end with the id of a real entry, and one has
  // the right length but capital letters. Accepting an id that merely contains a good one would
  // fail here.
  const std::string hostile[] = {"../outside/victim",
                                 "..",
                                 "../config",
                                 "/etc/passwd",
                                 id + "/..",
                                 id + ".dat",
                                 std::string("0123456789abcde\0", 16),
                                 std::string(4096, 'a'),
                                 "0123456789ABCDEF",
                                 " " + id};
  for (const std::string& bad : hostile) {
    // Silence is expected, not even the "missing" answer that a listed id gets when its picture
    // file is gone.
    for (const char* action : {"bgLibThumb", "bgLibActivate", "bgLibDelete"}) {
      posted().clear();
      Send(nlohmann::json{{"action", action}, {"id", bad}}.dump());
      EXPECT_TRUE(posted().empty()) << action << " " << bad;
    }
    // The store is called directly as well, so the refusal has to be in LibRead() and LibDelete()
    // and can't rest on the commands alone.
    std::string ext;
    EXPECT_EQ(Background::LibRead(bad, ext), "") << bad;
    Background::LibDelete(bad);
  }
  EXPECT_EQ(Snapshot(data_), before_data);
  EXPECT_EQ(Snapshot(outside), before_outside);
  EXPECT_EQ(Current().cfg.bg_anim_type, Profile{}.cfg.bg_anim_type);
  // TearDown() empties only the data folder, so this one has to be removed here.
  fs::remove_all(outside);
}

// ---- The active picture ---------------------------------------------------------------------

TEST_F(BackgroundTest, ActivePictureLoadsOnceAndCleansItsExtension) {
  WriteFile(Path("bg_active.dat"), "QUJD");
  WriteFile(Path("bg_active.meta"), "we/bP\r\n");
  // CurrentId() loads the picture by itself on first use; no LoadActive() is needed before it. The
  // extension "we/bP" is cleaned to webp on the way.
  EXPECT_EQ(Background::CurrentId(), Background::HashId("QUJD"));
  EXPECT_EQ(Background::active_ext, "webp");
  // Changed behind the store, which holds the picture in memory by now, so the id has to stay that
  // of the first text.
  WriteFile(Path("bg_active.dat"), "other");
  EXPECT_EQ(Background::CurrentId(), Background::HashId("QUJD")) << "read once per run";

  Background::Reset();
  // After Reset() the files are read again, and an empty .meta falls back to png.
  WriteFile(Path("bg_active.meta"), "");
  Background::LoadActive();
  EXPECT_EQ(Background::active_ext, "png");

  Background::ClearActive();
  EXPECT_FALSE(Exists("bg_active.dat"));
  EXPECT_FALSE(Exists("bg_active.meta"));
  EXPECT_EQ(Background::CurrentId(), "");
}

// A picture file larger than any picture used to read as no picture, and the older picture the
// profiles kept was saved over it at once; a .meta file of any size was read whole at every start
// and listing (2.2 GB of memory for a 2 GB file). Each is moved aside for the user instead, and a
// .meta larger than the program writes is not read.
TEST_F(BackgroundTest, APictureOrTypeFileThatCannotBeReadIsKeptAside) {
  // Named by its hash as LibAdd() would name it, but without a line in a manifest, so the listing
  // has to find it on the disk.
  const std::string lib_id = Background::HashId("R0lG");
  WriteFile(Path("bg_lib_" + lib_id + ".dat"), "R0lG");
  struct Case {
    std::string name;
    uintmax_t size;
  };
  // The picture file is one byte over the limit. The two type files get 1048576 bytes, where the
  // store itself writes an extension and a line end.
  const Case kCases[] = {{"bg_active.dat", Background::kMaxPictureText + 1},
                         {"bg_active.meta", 1 << 20},
                         {"bg_lib_" + lib_id + ".meta", 1 << 20}};
  for (const Case& c : kCases) {
    WriteFile(Path(c.name), "gif\r\n");
    // Extends the few bytes with zeros, so the test never has to build a text of that size in
    // memory.
    fs::resize_file(Path(c.name), c.size);
  }
  // The older picture of the profiles. It may become the active one only after the oversized
  // bg_active.dat was moved aside, or that file would be lost.
  WriteFile(Path("bg_image.dat"), "TUlH");
  ShowImage();
  posted().clear();
  Send(R"({"action":"bgLibGet"})");
  // The one bgLibGet has made the store look at all three files. Each must exist once under its
  // new name at full size, which shows that it was moved and not cut.
  for (const Case& c : kCases) {
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data_)) {
      if (e.path().filename().string().starts_with(c.name + ".unreadable-")) kept.push_back(e.path().string());
    }
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(fs::file_size(kept[0]), c.size) << c.name;
  }
  EXPECT_EQ(DataFiles::TakeKeptNotices().size(), std::size(kCases));
  // The older picture takes the place left empty, and the library lists both.
  EXPECT_EQ(ReadFile(Path("bg_active.dat")), "TUlH");
  // One item is the picture found on disk, the other the one just taken over from bg_image.dat.
  EXPECT_EQ(Parsed(posted().back())["items"].size(), 2u);
}

// The picture the profiles used to keep becomes the active one on the first load, and the
// library lists it at once.
TEST_F(BackgroundTest, MigratesThePerProfilePicture) {
  // With file set, the picture lies in bg_image.dat as well as in the config; without it, the
  // config's embedded copy is the only source.
  struct Case {
    bool file;
    const char* path;
    const char* ext;
  };
  // Each case clears the folder, the store's memory and the config, because an active picture left
  // by the first case would keep the second from being taken over.
  for (const Case c : {Case{true, "uploaded.JPEG", "jpeg"}, Case{false, "uploaded.GIF", "gif"}}) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    Background::Reset();
    GlobalConfig::Reset();
    if (c.file) WriteFile(Path("bg_image.dat"), "TUlH");
    g_global_config.embedded_bgs[c.path] = "TUlH";
    // A decoy under another name: the embedded picture has to be looked up by the profile's own
    // path, not by a fixed one.
    g_global_config.embedded_bgs["uploaded.png"] = "wrong";
    Profile p = Current();
    p.cfg.bg_image_path = c.path;
    Store::instance->UpdateCurrentProfile(p);

    posted().clear();
    Send(R"({"action":"bgLibGet"})");
    EXPECT_EQ(ReadFile(Path("bg_active.dat")), "TUlH") << c.path;
    EXPECT_EQ(ReadFile(Path("bg_active.meta")), std::string(c.ext) + "\r\n") << c.path;
    const std::string id = Background::HashId("TUlH");
    ASSERT_EQ(posted().size(), 1u);
    // The same id stands as active and as the only item, so taking the picture over also put it
    // into the library.
    EXPECT_EQ(posted()[0], "{\"type\":\"bgLibrary\",\"active\":\"" + id + "\",\"items\":[{\"id\":\"" + id +
                               "\",\"ext\":\"" + c.ext + "\"}]}");
  }
}

// The profiles' older picture file must not bring back a picture the user switched off.
TEST_F(BackgroundTest, APictureSwitchedOffStaysOffAfterARestart) {
  WriteFile(Path("bg_image.dat"), "TUlH");
  WriteFile(Path("config.json"), R"({"profiles":[{"name":"A","cfg":{"bg_anim_type":"image",)"
                                 R"("bg_image_path":"uploaded.png"}},{"name":"B"}]})");
  Store::instance = Store::Load();
  // Asking for the id is what takes the older picture over, so there is something to switch off in
  // the next step.
  EXPECT_EQ(Background::CurrentId(), Background::HashId("TUlH"));  // taken over once
  Send(R"({"action":"setBgImage","data":""})");
  // Has to come before the second Load(), so that the reload can't meet a save that is still going
  // on.
  Store::instance->StopSaveThread();

  Store::instance = Store::Load();
  // Drops what the store holds in memory; without it the empty id below could come from the run
  // before instead of from the files.
  Background::Reset();
  EXPECT_EQ(Background::CurrentId(), "");
  for (const Profile& p : Store::instance->CopyProfiles()) EXPECT_EQ(p.cfg.bg_image_data, "") << p.name;
  posted().clear();
  Send(R"({"action":"bgLibGet"})");
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(Parsed(posted()[0])["active"], "");
}

TEST_F(BackgroundTest, TempFilesGoExceptTheOneKept) {
  const std::string keep = "bgblob_0011223344556677.png";
  // The prefix decides, not the full form of the name: bgblob_junk goes although it holds no hash.
  // bg_active.dat and other.png carry neither of the two temporary prefixes and stay.
  for (const std::string name :
       {"bg_current.gif", "bg_current.png", "bg_current.jpg", "bg_current.jpeg", "bg_current.webp", "bg_current.bmp",
        "bgblob_1111111111111111.gif", keep.c_str(), "bgblob_junk", "bg_active.dat", "other.png"}) {
    WriteFile(Path(name), "x");
  }
  // A folder with the prefix stays; only files and links are removed.
  fs::create_directories(Path("bgblob_folder"));
  WriteFile(data_ + "/../bgblob_outside", "x");
  fs::create_symlink(data_ + "/../bgblob_outside", Path("bgblob_link"));

  Background::DeleteTempFiles(keep);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data_)) left.push_back(entry.path().filename().string());
  // A directory_iterator gives its entries in no fixed order, so they are sorted before the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bg_active.dat", keep, "bgblob_folder", "other.png"}));
  EXPECT_EQ(ReadFile(data_ + "/../bgblob_outside"), "x") << "a link goes, never its target";
  fs::remove(data_ + "/../bgblob_outside");
}

// ---- To the page ----------------------------------------------------------------------------

// The inline form: one message up to 400000 characters, else begin, slices of 262144, end.
TEST_F(BackgroundTest, InlinePicturesAreSlicedPastTheLimit) {
  ShowImage(1.0f);
  // The length of all that stands before the picture text in the data URL. Taking it off below
  // gives the whole URL the length under test, since the limit counts the header too.
  const size_t header = Background::DataUrl("png", "").size();
  struct Case {
    size_t url_length;
    std::vector<size_t> slices;  // empty: one bgImageReady
  };
  // 400000 is the longest URL sent in one message. One more character gives 262144 + 137857, and
  // 524288 is exactly two full slices, after which no empty third one may follow.
  const Case cases[] = {{400000, {}}, {400001, {262144, 137857}}, {524288, {262144, 262144}}};
  for (const Case& c : cases) {
    const std::string text(c.url_length - header, 'A');
    Background::SetActive(text, "png");
    posted().clear();
    Background::SendImage(true);
    if (c.slices.empty()) {
      ASSERT_EQ(posted().size(), 1u);
      const nlohmann::json m = Parsed(posted()[0]);
      // The first 64 characters end with the comma after the opacity. They are compared as text to
      // fix the order of the keys and the six decimals; the rest goes through the parser.
      EXPECT_EQ(posted()[0].substr(0, 64),
                "{\"type\":\"bgImageReady\",\"path\":\"uploaded.png\",\"opacity\":1.000000,");
      EXPECT_EQ(m["dataUrl"], Background::DataUrl("png", text));
      EXPECT_FALSE(m.contains("fileUrl"));
      continue;
    }
    // The begin and the end message add two to the number of slices.
    ASSERT_EQ(posted().size(), c.slices.size() + 2) << c.url_length;
    EXPECT_EQ(posted().front(), "{\"type\":\"bgImageChunkBegin\",\"opacity\":1.000000}");
    EXPECT_EQ(posted().back(), "{\"type\":\"bgImageChunkEnd\"}");
    std::string joined;
    for (size_t i = 0; i < c.slices.size(); ++i) {
      const nlohmann::json m = Parsed(posted()[i + 1]);
      EXPECT_EQ(m["type"], "bgImageChunkData");
      EXPECT_EQ(m["data"].get<std::string>().size(), c.slices[i]) << c.url_length << " slice " << i;
      joined += m["data"].get<std::string>();
    }
    // The slices cut the whole URL, header included, so joined in order they must give it back
    // without a gap or an overlap.
    EXPECT_EQ(joined, Background::DataUrl("png", text));
  }
}

TEST_F(BackgroundTest, FileFormWritesTheBlobOnceAndFollowsThePicture) {
  // With the host mapped, SendImage(false) can send a link to a file in the data folder in place
  // of the picture itself.
  WebView2Bridge::host_mapped = true;
  ShowImage(0.0f);
  const std::string first = B64("first picture");
  // The capital GIF becomes gif in the blob's name and in the path sent to the page.
  Background::SetActive(first, "GIF");
  const std::string blob = "bgblob_" + Background::HashId(first) + ".gif";
  WriteFile(Path("bg_current.png"), "stale");

  Background::SendImage(false);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0],
            "{\"type\":\"bgImageReady\",\"path\":\"uploaded.gif\",\"opacity\":0.000000,\"fileUrl\":"
            "\"tavrin://app/" +
                blob + "\",\"dataUrl\":\"\"}");
  EXPECT_EQ(ReadFile(Path(blob)), "first picture");
  // The send also clears away temporary files of the bg_current kind.
  EXPECT_FALSE(Exists("bg_current.png"));

  // A second send reuses the file as it is.
  WriteFile(Path(blob), "marker");
  Background::SendImage(false);
  // The marker is still there, so an existing blob was taken by its name alone. That works because
  // the name holds the hash of the picture: another picture gets another name.
  EXPECT_EQ(ReadFile(Path(blob)), "marker");

  // A new picture removes the old blob; the next send writes its own.
  const std::string second = B64("second");
  Background::SetActive(second, "png");
  // Checked before any new send, so it is SetActive() that removes the old blob.
  EXPECT_FALSE(Exists(blob));
  Background::SendImage(false);
  EXPECT_EQ(ReadFile(Path("bgblob_" + Background::HashId(second) + ".png")), "second");

  // Forced inline, and a text that is not base64, never use the file form.
  posted().clear();
  Background::SendImage(true);
  // The host is still mapped here; the argument true alone is enough to get the inline form.
  EXPECT_TRUE(Parsed(posted().at(0))["dataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
  // A space and an exclamation mark are not base64, so there are no bytes to write to a blob and
  // the text goes out inline just as it is.
  Background::SetActive("not base64!", "png");
  posted().clear();
  Background::SendImage(false);
  EXPECT_EQ(Parsed(posted().at(0))["dataUrl"], "data:image/png;base64,not base64!");
}

// A start with nothing changed finds the decoded picture and the library entry of the run
// before, and writes neither again (the blob holds a marker, so a second decode would show).
TEST_F(BackgroundTest, ARestartWritesNothingTheFolderHolds) {
  WebView2Bridge::host_mapped = true;
  ShowImage();
  const std::string picture = B64("the picture");
  Background::SetActive(picture, "png");
  Background::SendImage(false);
  // Listing the library is what enters the active picture in it, so both the blob and the entry
  // exist before the restart.
  Background::SendLibrary();
  const std::string blob = "bgblob_" + Background::HashId(picture) + ".png";
  WriteFile(Path(blob), "marker");
  const auto before = Snapshot(data_);

  // Forgets all that was held in memory, so the messages below can only come from the files.
  Background::Reset();
  posted().clear();
  Background::SendImage(false);
  Background::SendLibrary();
  EXPECT_EQ(Snapshot(data_), before);
  ASSERT_EQ(Types(), (std::vector<std::string>{"bgImageReady", "bgLibrary"}));
  EXPECT_EQ(Parsed(posted()[0])["fileUrl"], "tavrin://app/" + blob);
  EXPECT_EQ(Parsed(posted()[1])["active"], Background::HashId(picture));
}

TEST_F(BackgroundTest, NothingIsSentUnlessTheProfileShowsAPicture) {
  Background::SetActive(B64("pic"), "png");
  // The kind is compared exactly, so "Image" with a capital counts as none of the picture kinds.
  // Both forms of SendImage() have to stay silent.
  for (const char* kind : {"none", "stars", "gradient", "Image"}) {
    Profile p = Current();
    p.cfg.bg_anim_type = kind;
    Store::instance->UpdateCurrentProfile(p);
    posted().clear();
    Background::SendImage(false);
    Background::SendImage(true);
    EXPECT_TRUE(posted().empty()) << kind;
  }
  // Two more reasons for silence follow: first the profile shows a picture but there is none, then
  // there is one but the page is not ready. The latter holds for SendLibrary() too.
  ShowImage();
  Background::ClearActive();
  Background::SendImage(false);
  WebView2Bridge::ready = false;
  Background::SetActive(B64("pic"), "png");
  Background::SendImage(false);
  Background::SendLibrary();
  EXPECT_TRUE(posted().empty());
}

// A picture text from the page is not checked; whatever it holds stays a string in the message.
TEST_F(BackgroundTest, PictureTextCannotChangeTheMessage) {
  ShowImage();
  // The text tries to close its own JSON string and to add a fileUrl key. When the quotes are
  // escaped it stays part of the dataUrl value, which the checks below compare in full.
  const std::string hostile = "AAAA\",\"fileUrl\":\"https://example.invalid/x.png";
  Background::SetActive(hostile, "png");
  Background::LibAdd(hostile, "png");
  Background::SendImage(false);
  Send(nlohmann::json{{"action", "bgLibThumb"}, {"id", Background::HashId(hostile)}}.dump());
  ASSERT_EQ(posted().size(), 2u);
  const nlohmann::json ready = Parsed(posted()[0]);
  EXPECT_FALSE(ready.contains("fileUrl"));
  EXPECT_EQ(ready["dataUrl"], "data:image/png;base64," + hostile);
  EXPECT_EQ(Parsed(posted()[1])["data"], "data:image/png;base64," + hostile);
}

TEST_F(BackgroundTest, NumbersIgnoreTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, since the next setlocale() call may overwrite the text that previous points
  // to.
  const std::string saved = previous ? previous : "C";
  bool comma_locale = false;
  // The first locale installed is used. With a decimal comma, C formatting would write 0,550000,
  // which breaks the JSON, and C parsing of "0.25" would stop after the 0.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      comma_locale = true;
      break;
    }
  }
  ShowImage(0.55f);
  Background::SetActive(B64("pic"), "png");
  Background::SendImage(true);
  Send(R"({"action":"setBgOpacity","value":"0.25"})");
  // Put back before the checks, because a failed ASSERT leaves the function and later tests would
  // run in the other locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_NE(posted()[0].find("\"opacity\":0.550000,"), std::string::npos) << posted()[0];
  EXPECT_FLOAT_EQ(Current().cfg.bg_image_opacity, 0.25f);
  if (!comma_locale) GTEST_LOG_(INFO) << "no comma locale installed; checked in the C locale only";
}

// ---- tavrin://app/ ----------------------------------------------------------------------------

TEST_F(BackgroundTest, TheSchemeServesOnlyBlobFiles) {
  const std::string id = "0011223344556677";
  WriteFile(Path("bgblob_" + id + ".gif"), "GIF89a");
  // An extension that stands for no known picture type is still served, but with the general
  // content type.
  WriteFile(Path("bgblob_" + id + ".x"), "other");
  WriteFile(Path("config.json"), "{\"secret\":1}");
  WriteFile(data_ + "/../outside.png", "outside");

  const auto served = Background::ServeBlob("/bgblob_" + id + ".gif");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->body, "GIF89a");
  EXPECT_EQ(served->content_type, "image/gif");
  EXPECT_EQ(Background::ServeBlob("/bgblob_" + id + ".x")->content_type, "application/octet-stream");

  // Here and in the next two lines the names have the right form, so the refusal has to come from
  // what lies behind them: a link inside the data folder, a folder, and a link that leads out of
  // it.
  fs::create_symlink(Path("config.json"), Path("bgblob_" + id + ".png"));
  fs::create_directories(Path("bgblob_" + id + ".jpg"));
  fs::create_symlink(data_ + "/../outside.png", Path("bgblob_8899aabbccddeeff.png"));
  // Most names differ from a good one in one place: 17 or 14 digits instead of 16, a G among them,
  // an extension in capitals, of six letters or empty, a slash too many or too few, a NUL at the
  // end. The %69 is not decoded to an i.
  const std::string refused[] = {
      "/config.json",
      "/bgblob_" + id + ".png",  // a link
      "/bgblob_" + id + ".jpg",  // a folder
      "/bgblob_8899aabbccddeeff.png",
      "/bgblob_" + id + ".GIF",
      "/bgblob_0011223344556677a.gif",
      "/bgblob_00112233445566.gif",
      "/bgblob_001122334455667G.gif",
      "/bgblob_" + id + ".giffff",
      "/bgblob_" + id + ".",
      "/bgblob_" + id + ".gif/",
      "/bgblob_" + id + ".gif/../../config.json",
      "/../outside.png",
      "/bgblob_../config.json",
      "bgblob_" + id + ".gif",
      "//bgblob_" + id + ".gif",
      "/bgblob_" + id + ".g%69f",
      std::string("/bgblob_") + id + ".gif" + std::string(1, '\0'),
      "",
      "/",
      "/bgblob_1111111111111111.png",  // no such file
  };
  for (const std::string& path : refused) EXPECT_FALSE(Background::ServeBlob(path).has_value()) << path;
  fs::remove(data_ + "/../outside.png");
}

// ---- Commands -------------------------------------------------------------------------------

TEST_F(BackgroundTest, UploadInChunksActivatesAndListsThePicture) {
  const std::string picture = B64("a picture in three pieces");
  // The chunks are joined as text in the order they came; the cuts at 8 and 16 characters have to
  // leave no trace in the stored picture. "JPEG!" is cleaned to jpeg.
  Upload("JPEG!", "0.7", {picture.substr(0, 8), picture.substr(8, 8), picture.substr(16)});
  const std::string id = Background::HashId(picture);
  EXPECT_EQ(ReadFile(Path("bg_lib_" + id + ".dat")), picture);
  EXPECT_EQ(ReadFile(Path("bg_active.dat")), picture);
  EXPECT_EQ(ReadFile(Path("bg_active.meta")), "jpeg\r\n");
  const Profile p = Current();
  EXPECT_EQ(p.cfg.bg_anim_type, "image");
  EXPECT_EQ(p.cfg.bg_image_path, "uploaded.jpeg");
  EXPECT_FLOAT_EQ(p.cfg.bg_image_opacity, 0.7f);
  // The picture goes to the page first and the list after it.
  EXPECT_EQ(Types(), (std::vector<std::string>{"bgImageReady", "bgLibrary"}));
  EXPECT_EQ(Parsed(posted()[0])["dataUrl"], "data:image/jpeg;base64," + picture);
  EXPECT_GT(pushes(), 0);
  // The collected text is let go at the end, so it is not held in memory beside the active
  // picture.
  EXPECT_TRUE(Background::upload_data.empty());

  // The same picture again: no new entry, but it is shown and both messages go.
  Background::LibAdd(B64("another"), "png");
  posted().clear();
  Upload("jpeg", "", {picture});
  // Two are the first upload and the one added directly, so the repeated upload made no third.
  EXPECT_EQ(Background::LoadManifest().size(), 2u);
  EXPECT_EQ(Types(), (std::vector<std::string>{"bgImageReady", "bgLibrary"}));
  // The empty opacity of the second upload gives 0.55 and does not keep the 0.7 of the first.
  EXPECT_FLOAT_EQ(Current().cfg.bg_image_opacity, 0.55f);

  // An end without chunks changes nothing; a second begin drops the earlier chunks.
  posted().clear();
  Send(R"({"action":"bgUploadBegin","ext":"png","opacity":"1"})");
  Send(R"({"action":"bgUploadEnd"})");
  EXPECT_TRUE(posted().empty());
  Send(R"({"action":"bgUploadBegin","ext":"png","opacity":"1"})");
  Send(R"({"action":"bgUploadChunk","data":"dropped"})");
  Upload("gif", "0.3", {"R0lG"});
  // The text "dropped" must not stand before the new picture: a begin always starts with an empty
  // buffer.
  EXPECT_EQ(ReadFile(Path("bg_active.dat")), "R0lG");
}

TEST_F(BackgroundTest, UploadBeginReadsExtensionAndOpacity) {
  struct Case {
    const char* ext;
    const char* opacity;
    const char* want_ext;
    float want_opacity;
  };
  // Empty text gives 0.55, but text that is no number gives 0. "0.4x" is read up to the x. The
  // values are held to 0..1, yet inf ends at 0 like nan and not at the upper limit.
  const Case cases[] = {{"JPEG!", "1.7", "jpeg", 1.0f}, {"png", "", "png", 0.55f},      {"", "abc", "png", 0.0f},
                        {"../gif", "-2", "gif", 0.0f},  {"webp", "0.4x", "webp", 0.4f}, {"bmp", "nan", "bmp", 0.0f},
                        {"png", "inf", "png", 0.0f}};
  for (const Case& c : cases) {
    // A begin alone is enough here: it stores the extension and the opacity for the end to use,
    // and each row overwrites the row before.
    Send(nlohmann::json{{"action", "bgUploadBegin"}, {"ext", c.ext}, {"opacity", c.opacity}}.dump());
    EXPECT_EQ(Background::upload_ext, c.want_ext) << c.ext;
    EXPECT_FLOAT_EQ(Background::upload_opacity, c.want_opacity) << c.opacity;
  }
}

// An upload past the largest picture is dropped whole; the next begin starts afresh.
TEST_F(BackgroundTest, OversizedUploadIsRefused) {
  Background::SetActive(B64("old"), "png");
  ShowImage();
  const Profile before = Current();
  // Taken with an active picture in place, so the refusal is shown to leave that picture and the
  // profile as they were.
  const auto files_before = Snapshot(data_);
  posted().clear();
  Send(R"({"action":"bgUploadBegin","ext":"png","opacity":"1"})");
  // The large chunks go to the handler as parsed messages: parsing 90 MB of JSON text would only
  // test the parser.
  const auto chunk = [](size_t length) {
    HandlePageStartCommand("bgUploadChunk", nlohmann::json{{"data", std::string(length, 'A')}});
  };
  chunk(60'000'000);
  // Fills the buffer to exactly kMaxPictureText in two steps, so the limit is tested on the sum of
  // the chunks and not on one of them.
  chunk(Background::kMaxPictureText - 60'000'000);
  EXPECT_FALSE(Background::upload_overflow) << "exactly the limit is taken";
  // One character over the limit empties the whole buffer, so the memory is free before the end
  // message comes.
  Send(R"({"action":"bgUploadChunk","data":"A"})");
  EXPECT_TRUE(Background::upload_data.empty());
  // A small chunk would fit into the emptied buffer, but it is the middle of a picture that is
  // already incomplete, so it has to be dropped too.
  Send(R"({"action":"bgUploadChunk","data":"QUFB"})");
  EXPECT_TRUE(Background::upload_data.empty()) << "dropped until the next begin";
  g_toast_manager.Clear();
  Send(R"({"action":"bgUploadEnd"})");
  // The user is told once, at the end of the upload, and not for each chunk that was dropped.
  EXPECT_EQ(g_toast_manager.Size(), 1u);
  EXPECT_NE(DrainToJson(g_toast_manager).find(Background::kTooLargeToast), std::string::npos);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(Snapshot(data_), files_before);
  EXPECT_EQ(Current().ToJson(), before.ToJson());

  // The new begin clears the overflow mark, so an ordinary upload works again.
  Upload("png", "1", {"QUFB"});
  EXPECT_EQ(ReadFile(Path("bg_active.dat")), "QUFB");
}

TEST_F(BackgroundTest, DeletingTheActivePicture) {
  // The order matters: c is uploaded last and so is the active one, and b is the newest of those
  // left once c is gone.
  const std::string a = B64("a"), b = B64("b"), c = B64("c");
  Upload("gif", "0.5", {a});
  Upload("webp", "0.5", {b});
  Upload("jpeg", "0.5", {c});
  const std::string path_before = Current().cfg.bg_image_path;

  // Not the active one: the active picture and the profile stay.
  posted().clear();
  Send(nlohmann::json{{"action", "bgLibDelete"}, {"id", Background::HashId(a)}}.dump());
  EXPECT_EQ(Types(), std::vector<std::string>{"bgLibrary"});
  EXPECT_EQ(Background::CurrentId(), Background::HashId(c));

  // The active one with another left: the one added last becomes active and is sent; the
  // profile keeps its old path.
  posted().clear();
  Send(nlohmann::json{{"action", "bgLibDelete"}, {"id", Background::HashId(c)}}.dump());
  EXPECT_EQ(Types(), (std::vector<std::string>{"bgImageReady", "bgLibrary"}));
  EXPECT_EQ(Background::CurrentId(), Background::HashId(b));
  EXPECT_EQ(Background::active_ext, "webp");
  // Still uploaded.jpeg from the last upload, although active_ext is webp by now. Code that needs
  // the picture's type has to go by active_ext and not by this path.
  EXPECT_EQ(Current().cfg.bg_image_path, path_before);

  // The last one: the picture is cleared and the profile stops showing it.
  posted().clear();
  Send(nlohmann::json{{"action", "bgLibDelete"}, {"id", Background::HashId(b)}}.dump());
  EXPECT_FALSE(Exists("bg_active.dat"));
  EXPECT_FALSE(Exists("bg_active.meta"));
  EXPECT_EQ(Current().cfg.bg_anim_type, "none");
  // Only the empty list is sent, with no picture message, since nothing is left to show.
  EXPECT_EQ(posted(), std::vector<std::string>{"{\"type\":\"bgLibrary\",\"active\":\"\",\"items\":[]}"});
}

TEST_F(BackgroundTest, ActivateAndThumbnail) {
  const std::string pic = B64("saved");
  const std::string id = Background::LibAdd(pic, "gif");
  // Makes a different picture active, so that the activation below has something to change.
  Send(R"({"action":"setBgImage","data":"data:image/png;base64,QUFB"})");
  posted().clear();

  Send(nlohmann::json{{"action", "bgLibThumb"}, {"id", id}}.dump());
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0], "{\"type\":\"bgLibThumb\",\"id\":\"" + id +
                             "\",\"ext\":\"gif\",\"data\":\"data:image/gif;base64," + pic + "\"}");

  posted().clear();
  Send(nlohmann::json{{"action", "bgLibActivate"}, {"id", id}}.dump());
  EXPECT_EQ(Background::CurrentId(), id);
  EXPECT_EQ(Current().cfg.bg_image_path, "uploaded.gif");
  EXPECT_EQ(Current().cfg.bg_anim_type, "image");
  EXPECT_EQ(Types(), (std::vector<std::string>{"bgImageReady", "bgLibrary"}));

  // An entry whose picture file is gone used to answer nothing: its tile showed "gif" and did
  // nothing when clicked. The page is told it is missing; the active picture stays, and removing
  // the entry takes it off the list.
  std::remove(Path("bg_lib_" + id + ".dat").c_str());
  // A second picture, saved and active, gives a known id that must survive the attempts to
  // activate the missing one.
  const std::string other = Background::LibAdd(B64("other"), "png");
  Background::SetActive(B64("other"), "png");
  posted().clear();
  for (const char* action : {"bgLibThumb", "bgLibActivate"})
    Send(nlohmann::json{{"action", action}, {"id", id}}.dump());
  // An empty id and one of the right form that was never listed get no answer; only an entry of
  // the list can be missing.
  Send(R"({"action":"bgLibThumb","id":""})");
  Send(nlohmann::json{{"action", "bgLibThumb"}, {"id", Background::HashId("never added")}}.dump());
  const std::string missing = "{\"type\":\"bgLibThumb\",\"id\":\"" + id + "\",\"missing\":true}";
  // Both commands give the same answer, so the page learns of the missing file from a click as
  // well as from drawing the tile.
  EXPECT_EQ(posted(), (std::vector<std::string>{missing, missing}));
  EXPECT_EQ(Background::CurrentId(), other);
  Send(nlohmann::json{{"action", "bgLibDelete"}, {"id", id}}.dump());
  std::vector<std::string> listed;
  for (const Background::LibItem& item : Background::LoadManifest()) listed.push_back(item.id);
  EXPECT_EQ(listed, std::vector<std::string>{other});
}

TEST_F(BackgroundTest, SetBgImageFromData) {
  struct Case {
    std::string data;
    const char* picture;  // nullptr: nothing changes
    const char* ext;
  };
  // The type is looked for only in the header before the comma. svg+xml is not among the known
  // types and becomes png, and text without a comma is taken as the picture itself. A comma with
  // nothing after it changes nothing.
  const Case cases[] = {
      {"data:image/gif;base64,R0lG", "R0lG", "gif"},
      {"data:image/svg+xml;base64,AAAA", "AAAA", "png"},
      {"data:image/jpg;base64,QUJD", "QUJD", "jpg"},
      {"data:image/webp;base64,QUJE", "QUJE", "webp"},
      {"data:image/bmp;base64,QUJF", "QUJF", "bmp"},
      {"QUJGimage/gifQ", "QUJGimage/gifQ", "png"},  // no header: the text itself is not searched
      {"data:image/png;base64,image/gif", "image/gif", "png"},
      {",", nullptr, nullptr},
      {"data:image/gif;base64,", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared before each row, so an empty id afterwards means that the row's data set nothing.
    Background::ClearActive();
    Send(nlohmann::json{{"action", "setBgImage"}, {"data", c.data}, {"opacity", "0.9"}}.dump());
    if (!c.picture) {
      EXPECT_EQ(Background::CurrentId(), "") << c.data;
      continue;
    }
    EXPECT_EQ(Background::active_data, c.picture) << c.data;
    EXPECT_EQ(Background::active_ext, c.ext) << c.data;
    EXPECT_EQ(Current().cfg.bg_image_path, std::string("uploaded.") + c.ext) << c.data;
    EXPECT_FLOAT_EQ(Current().cfg.bg_image_opacity, 0.9f);
  }
  // An opacity that does not convert is skipped; the picture is still set.
  Send(R"({"action":"setBgImage","data":"data:image/gif;base64,R0lG","opacity":"much"})");
  EXPECT_EQ(Background::active_data, "R0lG");
  // The 0.9 comes from the rows above. In setBgOpacity the same kind of text ends the command, but
  // here it must not cost the user the picture.
  EXPECT_FLOAT_EQ(Current().cfg.bg_image_opacity, 0.9f);

  // Empty data switches the picture off.
  Send(R"({"action":"setBgImage","data":""})");
  // A wholly empty data field asks to switch the picture off, unlike a header with nothing after
  // it, which the rows above ignore.
  EXPECT_EQ(Current().cfg.bg_anim_type, "none");
  EXPECT_EQ(Current().cfg.bg_image_path, "");
  EXPECT_FALSE(Exists("bg_active.dat"));
}

TEST_F(BackgroundTest, SetBgImagePickReadsTheChosenFile) {
  ShowMainWindow();
  TempDir pictures;
  WriteFile(pictures / "Sky.JPEG", "jpeg bytes");
  WriteFile(pictures / "empty.png", "");
  const std::string huge = pictures / "huge.png";
  WriteFile(huge, "");
  // One byte over the limit for a file's raw bytes. The uploads are measured against
  // kMaxPictureText instead, as they arrive in base64, which makes four characters of three bytes.
  fs::resize_file(huge, Background::kMaxPictureBytes + 1);

  platform::fake::QueueFileDialogAnswer(pictures / "Sky.JPEG");
  Send(R"({"action":"setBgImage","value":"pick"})");
  ASSERT_EQ(platform::fake::FileDialogs().size(), 1u);
  const platform::FileDialogOptions& dialog = platform::fake::FileDialogs()[0].second;
  EXPECT_EQ(dialog.title, "Choose Background Image or GIF");
  EXPECT_EQ(dialog.filters.at(0).name, "Images & GIFs");
  // A file's bytes are turned into base64 before they are stored, so a picked picture has the same
  // form as an uploaded one.
  EXPECT_EQ(Background::active_data, B64("jpeg bytes"));
  EXPECT_EQ(Current().cfg.bg_image_path, "uploaded.jpeg");
  EXPECT_EQ(Current().cfg.bg_anim_type, "image");
  EXPECT_TRUE(Background::LoadManifest().empty()) << "listed only when the page asks for the list";

  // The Store's own save of the change is done before the folder is compared.
  Store::instance->StopSaveThread();
  const auto before = Snapshot(data_);
  // An empty file, one that is too large and a folder each give one toast and leave the data
  // folder as it was.
  for (const std::string& file : {pictures / "empty.png", huge, pictures.path()}) {
    g_toast_manager.Clear();
    platform::fake::QueueFileDialogAnswer(file);
    Send(R"({"action":"setBgImage","value":"pick"})");
    EXPECT_EQ(g_toast_manager.Size(), 1u) << file;
    EXPECT_EQ(Snapshot(data_), before) << file;
  }
  g_toast_manager.Clear();
  // No answer is queued this time. Cancelling is no error, so it gives no toast.
  Send(R"({"action":"setBgImage","value":"pick"})");  // cancelled
  EXPECT_EQ(g_toast_manager.Size(), 0u);
  EXPECT_EQ(Snapshot(data_), before);
}

TEST_F(BackgroundTest, OpacityAndKindCommands) {
  // Empty text gives 0.55, and numbers outside 0..1 end at the nearer limit. The 7 stands last and
  // leaves 1.0 stored for the next check.
  const std::pair<const char*, float> opacities[] = {{"", 0.55f}, {"-3", 0.0f}, {"0.3", 0.3f}, {"7", 1.0f}};
  for (const auto& [text, want] : opacities) {
    Send(nlohmann::json{{"action", "setBgOpacity"}, {"value", text}}.dump());
    EXPECT_FLOAT_EQ(Current().cfg.bg_image_opacity, want) << text;
  }
  const int pushes_before = pushes();
  // Send() lets the conversion error through to the test. It has to be thrown before anything is
  // stored, so the 1.0 and the number of pushes stay.
  EXPECT_ANY_THROW(Send(R"({"action":"setBgOpacity","value":"dim"})"));
  EXPECT_FLOAT_EQ(Current().cfg.bg_image_opacity, 1.0f);
  EXPECT_EQ(pushes(), pushes_before);

  Send(R"({"action":"setBgAnimType","value":"stars"})");
  EXPECT_EQ(Current().cfg.bg_anim_type, "stars");
}

// pageReady: the forced state message, then the picture.
TEST_F(BackgroundTest, PageReadySendsStateThenPicture) {
  ShowImage();
  Background::SetActive(B64("pic"), "png");
  Send(R"({"action":"pageReady"})");
  const std::vector<std::string> types = Types();
  // Other messages may stand between the two, so only the first and the last are fixed.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types.front(), "state");
  EXPECT_EQ(types.back(), "bgImageReady");

  posted().clear();
  Send(R"({"action":"requestBgImageDataUrl"})");
  WebView2Bridge::host_mapped = true;
  Send(R"({"action":"requestBgImageDataUrl"})");
  ASSERT_EQ(posted().size(), 2u);
  // This command asks for the picture inline, so a mapped host must make no difference: neither
  // answer may hold a file link.
  for (const std::string& text : posted()) EXPECT_FALSE(Parsed(text).contains("fileUrl"));
}

}  // namespace

// Project files of many keys where the tool switches go, at the top level and
// where the sequences go, through every reader of a project file: open, the
// last session, the project browser's count, and the rewrites after a rename
// of a project that is not open, an import and a duplicate. Each reads in
// time proportional to the file's size (measured against a file as large
// whose bytes are one long text) and writes back only what the bounds keep.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <set>

#include "app/project_operations.h"
#include "app/project_state.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "project_file_support.h"
#include "test_app.h"

namespace ox {
namespace {

namespace RF = RestoredFields;

enum class Where { toolEnabled, topLevel, sequences };

const char* whereName(Where w) {
  switch (w) {
    case Where::toolEnabled: return "toolEnabled";
    case Where::topLevel: return "top level";
    case Where::sequences: return "sequences";
  }
  return "";
}

// `count` keys of junk, as "k0":true,"k1":true,...
std::string junkKeys(int count) {
  std::string keys;
  keys.reserve(static_cast<std::size_t>(count) * 16);
  for (int i = 0; i < count; ++i) keys += "\"k" + std::to_string(i) + "\":true,";
  return keys;
}

// `record` written, with `count` keys put in at `where`; or, without a
// place, padded to `size` bytes by one long text under a key no reader knows.
std::string hostileBytes(const ProjectSnapshot& record, std::optional<Where> where, int count, std::size_t size = 0) {
  std::string text = encodeJSON(record).value();
  if (!where) {
    const std::size_t pad = size > text.size() + 16 ? size - text.size() - 16 : 0;
    return "{\"padding\":\"" + std::string(pad, 'x') + "\"," + text.substr(1);
  }
  std::string keys = junkKeys(count);
  switch (*where) {
    case Where::toolEnabled: {
      const std::string at = "\"toolEnabled\":{";
      const std::size_t into = text.find(at) + at.size();
      if (text[into] == '}') keys.pop_back();  // no switches of the record's own follow
      text.insert(into, keys);
      break;
    }
    case Where::topLevel:
      text.insert(1, keys);
      break;
    case Where::sequences: {
      const std::string at = "\"sequences\":[]";
      keys.pop_back();
      text.replace(text.find(at), at.size(), "\"sequences\":{" + keys + "}");
      break;
    }
  }
  return text;
}

// The keys of each level a written project file holds, within the bounds.
void expectWithinBounds(const QString& folder) {
  const auto bytes = ProjectStore::readWholeFile((folder + "/project.oxproj.json").toStdString());
  ASSERT_TRUE(bytes) << folder.toStdString();
  EXPECT_LT(bytes->size(), 100'000u) << "the file was written back whole";
  const auto doc = parseJsonDocument(*bytes);
  ASSERT_TRUE(doc);
  std::set<std::string> known;
  for (const RF::Field& f : RF::projectRecord().fields) known.insert(f.key);
  for (const auto& [key, value] : doc->items()) EXPECT_TRUE(known.count(key)) << key << " was written back";
  EXPECT_LE(doc->at("toolEnabled").size(), RF::kMaxToolEntries);
  EXPECT_EQ(doc->at("clips").at(0).at("rating"), 5);
}

class HostileProjectFiles : public ::testing::Test {
 public:  // the readers' table reaches in through a reference
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
  }
  // A state with the project "First" open in `root`.
  void openFirstIn(const QString& root) {
    state_.reset();
    root_ = root;
    state_ = test::runOn(dir_.path() + "/support", root_, "First");
    state_->saveProject();
  }
  void TearDown() override {
    state_.reset();
    qputenv("XDG_DATA_HOME", oldData_);
  }

  // A project folder named `name` in `parent` whose file holds `bytes`.
  QString plantProject(const QString& parent, const QString& name, const std::string& bytes) {
    const QString folder = parent + "/" + name;
    test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(bytes));
    return folder;
  }
  ProjectSnapshot recordFor(const QString& parent, const QString& name) {
    ProjectSnapshot s = state_->makeSnapshot();
    s.projectName = name.toStdString();
    s.recordingDestinationPath = parent.toStdString();
    Clip rated;  // out of range, as a hand-edited file may have it
    rated.name = "A001";
    rated.rating = 99;
    s.clips = {rated};
    s.sequences = std::vector<EditSequence>{};
    return s;
  }

  QTemporaryDir dir_;
  QByteArray oldData_;
  QString root_;
  std::unique_ptr<AppState> state_;
};

TEST_F(HostileProjectFiles, EveryReaderTakesTimeByTheFilesSizeAndWritesBackWithinTheBounds) {
  constexpr int kKeys = 100'000;
  struct Reader {
    const char* name;
    // Reads the project of `bytes` its way; returns the folder it wrote
    // back into (none when it writes nothing), after checking what it gave.
    std::function<std::optional<QString>(HostileProjectFiles&, const std::string& bytes, bool decodes, int n)> read;
  };
  const Reader readers[] = {
      {"open",
       [](HostileProjectFiles& t, const std::string& bytes, bool decodes, int n) -> std::optional<QString> {
         const QString folder = t.plantProject(t.root_, "Opened " + QString::number(n), bytes);
         const auto refused = t.state_->projects().openProject(folder);
         EXPECT_EQ(refused.has_value(), !decodes);
         if (decodes) {
           EXPECT_EQ(t.state_->projectFolderPath(), folder);
           EXPECT_EQ(t.state_->projects().openProject(t.root_ + "/First"), std::nullopt);
         }
         return std::nullopt;
       }},
      {"browser count",
       [](HostileProjectFiles& t, const std::string& bytes, bool decodes, int n) -> std::optional<QString> {
         const QString folder = t.plantProject(t.root_, "Listed " + QString::number(n), bytes);
         bool listed = false;
         for (const ProjectSummary& row : t.state_->knownProjects())
           listed = listed || row.folderURL.toLocalFile() == folder;
         EXPECT_EQ(listed, decodes);
         return std::nullopt;
       }},
      {"rename",
       [](HostileProjectFiles& t, const std::string& bytes, bool, int n) -> std::optional<QString> {
         const QString folder = t.plantProject(t.root_, "Renamed " + QString::number(n), bytes);
         EXPECT_EQ(t.state_->projects().renameProject(folder, "Now " + QString::number(n)), std::nullopt);
         t.state_->projects().waitForProjectFiles();
         return t.root_ + "/Now " + QString::number(n);
       }},
      {"import",
       [](HostileProjectFiles& t, const std::string& bytes, bool, int n) -> std::optional<QString> {
         const QString folder = t.plantProject(t.dir_.path() + "/Elsewhere", "Imported " + QString::number(n), bytes);
         std::optional<QString> name, error;
         bool done = false;
         t.state_->projects().importProject(folder, [&](const std::optional<QString>& in, const std::optional<QString>& e) {
           name = in, error = e, done = true;
         });
         EXPECT_TRUE(test::waitUntil([&] { return done; }));
         EXPECT_EQ(error, std::nullopt);
         return t.root_ + "/" + name.value_or("?");
       }},
      {"duplicate",
       [](HostileProjectFiles& t, const std::string& bytes, bool, int n) -> std::optional<QString> {
         const QString folder = t.plantProject(t.root_, "Copied " + QString::number(n), bytes);
         std::optional<std::optional<QString>> done;
         t.state_->projects().duplicateProject(folder, [&](const std::optional<QString>& e) { done = e; });
         EXPECT_TRUE(test::waitUntil([&] { return done.has_value(); }));
         EXPECT_EQ(done.value_or("not done"), std::nullopt);
         return folder + " copy";
       }},
      // Last: it opens whatever project the file names.
      {"last session",
       [](HostileProjectFiles& t, const std::string& bytes, bool decodes, int) -> std::optional<QString> {
         test::writeFile(t.dir_.path() + "/support/lastSession.json", QByteArray::fromStdString(bytes));
         EXPECT_EQ(t.state_->loadLastSession(), decodes);
         return std::nullopt;
       }},
  };
  int n = 0;
  for (const Where where : {Where::toolEnabled, Where::topLevel, Where::sequences}) {
    openFirstIn(dir_.path() + "/Projects " + whereName(where));
    // An object where the list of sequences goes does not decode; the
    // other files do, as far as the bounds keep them.
    const bool decodes = where != Where::sequences;
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + ", keys at " + whereName(where));
      const ProjectSnapshot record = recordFor(root_, "Shoot");
      const std::string hostile = hostileBytes(record, where, kKeys);
      const std::string plain = hostileBytes(record, std::nullopt, 0, hostile.size());
      QElapsedTimer timer;
      timer.start();
      reader.read(*this, plain, true, ++n);
      const qint64 plainMs = timer.restart();
      const auto written = reader.read(*this, hostile, decodes, ++n);
      const qint64 hostileMs = timer.elapsed();
      // Linear: about what as many bytes of one text cost. A reader that
      // scans an object's keys for each new one takes minutes here.
      EXPECT_LT(hostileMs, 20 * plainMs + 3000) << hostile.size() << " bytes: " << hostileMs << " ms, the same size of text "
                                                << plainMs << " ms";
      if (written && decodes) expectWithinBounds(*written);
      if (written && !decodes) {
        EXPECT_EQ(test::readAll(*written + "/project.oxproj.json").size(), static_cast<qsizetype>(hostile.size()))
            << "a file that does not decode is left as it is";
      }
    }
  }
}

}  // namespace
}  // namespace ox

// The output bundle: all outputs of the active profile to a file and back.
#include <string>
#include <vector>

#include "data_command_fixture.h"

namespace {

using namespace testing_support;

// The helpers work on copies: a test reads the active profile, changes the copy and hands it back,
// so the store is altered only through UpdateCurrentProfile.
class OutputBundleCommandsTest : public DataCommandTest {
 protected:
  static std::vector<Output> Outputs() { return Store::instance->CopyCurrentProfile().cfg.outputs; }
  // Replaces only the list of outputs; the rest of the profile goes back as it was read.
  static void SetOutputs(std::vector<Output> outputs) {
    Profile p = Store::instance->CopyCurrentProfile();
    p.cfg.outputs = std::move(outputs);
    Store::instance->UpdateCurrentProfile(p);
  }
  // Carries the text in the command's "json" field, so this import needs no chosen file. dump()
  // escapes the quotes inside the text, which lets malformed bundles travel in a valid message.
  static void ImportText(const std::string& text) {
    Send(nlohmann::json{{"action", "outputImportAll"}, {"json", text}}.dump());
  }
};

TEST_F(OutputBundleCommandsTest, RoundTripDoublesTheListAndWarnsOfSharedKeys) {
  Output a = Profile::DefaultOutput();
  a.name = "Zwölf";  // non-ASCII stays UTF-8
  a.SetActivationKey(70);
  Output b = Profile::DefaultOutput();
  b.name = "B";
  b.cps = 33;
  SetOutputs({a, b});

  Choose(Picked("out.qouts"));
  Send(R"({"action":"outputExportAll"})");
  EXPECT_EQ(LastDialog().title, "Export All Outputs");
  EXPECT_EQ(LastDialog().suggested_name, "outputs.qouts");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Exported 2 output(s) / success"});
  const std::string text = ReadFile(Picked("out.qouts"));
  EXPECT_NE(text.find("Zwölf"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  // The export is a bare array in list order. The import also takes a single object or an
  // "outputs" wrapper, as the cases of the next test show.
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::array({a.ToJson(), b.ToJson()}));

  Choose(Picked("out.qouts"));
  Send(R"({"action":"outputImportAll"})");
  EXPECT_EQ(LastDialog().title, "Import Outputs");
  // Both copies of "Zwölf" now carry activation key 70, hence the warning, which is queued before
  // the success.
  EXPECT_EQ(ToastTexts(),
            (std::vector<std::string>{"Some outputs share the same activation key. Check Outputs for duplicates so "
                                      "they don't all fire together. / warning",
                                      "Imported 2 output(s) / success"}));
  // An import appends: the two originals stay at 0 and 1, and the copies follow at 2 and 3.
  const std::vector<Output> now = Outputs();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[2].ToJson(), a.ToJson());
  EXPECT_EQ(now[3].cps, 33u);
  EXPECT_TRUE(LogHas("Imported 2 output(s)"));
}

TEST_F(OutputBundleCommandsTest, ShapesAndFailures) {
  struct Case {
    std::string text;
    size_t added;
    std::vector<std::string> toasts;
  };
  // Items that are not objects are skipped and counted, but a field of the wrong type stops the
  // whole import: in the last case the good "A" is not added either. Empty toasts mark that case,
  // whose message is checked by its beginning only.
  const Case cases[] = {
      {R"({"name":"One"})", 1, {"Imported 1 output(s) / success"}},
      {R"({"outputs":{"name":"Odd"}})", 1, {"Imported 1 output(s) / success"}},
      {"\xEF\xBB\xBF"
       R"({"outputs":[{"name":"A"},{"name":"B"}]})",
       2,
       {"Imported 2 output(s) / success"}},
      {R"([{"name":"A"},"x",{"name":"B"}])",
       2,
       {"1 item(s) were skipped during import. / warning", "Imported 2 output(s) / success"}},
      {"[1,2]", 0, {"Import failed: no outputs found in file / error"}},
      {"7", 0, {"Import failed: not a valid output file / error"}},
      {R"([{"name":"A"},{"cps":"fast"}])", 0, {}},
  };
  for (const Case& c : cases) {
    SetOutputs({Profile::DefaultOutput()});
    const int pushes_before = pushes();
    ImportText(c.text);
    // The 1 is the default output put in before the import.
    EXPECT_EQ(Outputs().size(), 1 + c.added) << c.text;
    std::vector<std::string> toasts = ToastTexts();
    if (c.toasts.empty()) {
      ASSERT_EQ(toasts.size(), 1u) << c.text;
      EXPECT_EQ(toasts[0].rfind("Import failed: [json.exception.type_error", 0), 0u) << toasts[0];
    } else {
      EXPECT_EQ(toasts, c.toasts) << c.text;
    }
    EXPECT_GT(pushes(), pushes_before) << c.text;  // notified after success and failure alike
  }
  EXPECT_TRUE(LogHas("Import: 1 item(s) were not valid outputs and were skipped"));
  EXPECT_TRUE(LogHas("Failed to import outputs: no outputs found in file"));

  // A cancelled import tells nothing.
  const int pushes_before = pushes();
  Send(R"({"action":"outputImportAll"})");
  EXPECT_EQ(pushes(), pushes_before);
  EXPECT_TRUE(ToastTexts().empty());
}

}  // namespace

/*
 * Checks the registry store through its interface: whole paths are written, read and deleted in
 * single calls, and a wrapper can make chosen writes fail. Each test sets up a ScopedTempDataRoot
 * before it touches the store, so the hives it writes lie in a temporary folder.
 */
#include "platform/win/registry_store.h"

#include <gtest/gtest.h>

#include "platform/win/known_folders.h"

namespace platform::win {
namespace {

// Fails every write under one key; everything else reaches the real hives.
class FailingWrites : public RegistryStoreWrapper {
 public:
  FailingWrites(RegistryStore& target, std::string prefix)
      : RegistryStoreWrapper(target), prefix_(std::move(prefix)) {}
  std::int32_t SetValue(Hive hive, std::string_view path, std::string_view name, RegType type,
                        std::string_view bytes) override {
    // substr clamps to the length of the path, so a path shorter than the prefix compares unequal
    // and is passed on. The comparison minds case, unlike the key lookups of the store.
    if (path.substr(0, prefix_.size()) == prefix_) return ERROR_ACCESS_DENIED;
    return RegistryStoreWrapper::SetValue(hive, path, name, type, bytes);
  }

 private:
  std::string prefix_;
};

TEST(RegistryStoreTest, HiveStoreWritesReadsAndDeletesWholePaths) {
  ScopedTempDataRoot root;
  RegistryStore& store = DefaultRegistryStore();
  ASSERT_EQ(store.SetString(Hive::kClassesRoot, "A\\B\\C", "", "text"), ERROR_SUCCESS);
  // Writing the value at A\B\C also created the keys above it, and the lookup ignores case.
  EXPECT_TRUE(store.KeyExists(Hive::kClassesRoot, "a\\b"));
  EXPECT_EQ(store.GetString(Hive::kClassesRoot, "A\\b\\c", "").value, "text");
  // The stored bytes are those of the Windows text call: the text and one NUL.
  EXPECT_EQ(store.QueryValue(Hive::kClassesRoot, "A\\B\\C", "").value.data, std::string("text\0", 5));
  // The delete takes B and all below it but leaves the parent A; a second one finds nothing and
  // reports that.
  EXPECT_EQ(store.DeleteTree(Hive::kClassesRoot, "A\\B"), ERROR_SUCCESS);
  EXPECT_FALSE(store.KeyExists(Hive::kClassesRoot, "A\\B\\C"));
  EXPECT_TRUE(store.KeyExists(Hive::kClassesRoot, "A"));
  EXPECT_EQ(store.DeleteTree(Hive::kClassesRoot, "A\\B"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(store.GetString(Hive::kClassesRoot, "A", "missing").code, ERROR_FILE_NOT_FOUND);
}

TEST(RegistryStoreTest, WrapperLetsATestFailOneKindOfWrite) {
  ScopedTempDataRoot root;
  FailingWrites store(DefaultRegistryStore(), "Locked");
  // SetString fails although only SetValue is overridden, because the text write passes through
  // it. The refusal comes before the wrapped store is reached, so the key is not created either.
  EXPECT_EQ(store.SetString(Hive::kCurrentUser, "Locked\\X", "v", "1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(store.SetString(Hive::kCurrentUser, "Open\\X", "v", "1"), ERROR_SUCCESS);
  EXPECT_EQ(store.GetString(Hive::kCurrentUser, "Open\\X", "v").value, "1");
  EXPECT_FALSE(store.KeyExists(Hive::kCurrentUser, "Locked\\X"));
}

}  // namespace
}  // namespace platform::win

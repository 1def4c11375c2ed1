// The shared library's dynamic symbol table and what a host can reach through
// its handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string lib_path() {
  const char *p = std::getenv("TBHEX_LIB");
  return p ? p : "libtbhex.so";
}

std::set<std::string> defined_dynamic_symbols(const std::string &file) {
  std::string cmd = "nm -D --defined-only '" + file + "'";
  std::set<std::string> names;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string addr, type, name;
    if (fields >> addr >> type >> name) names.insert(name.substr(0, name.find('@')));
  }
  pclose(pipe);
  return names;
}

TEST(Exports, DefinesExactlyTheEngineFunctions) {
  const std::set<std::string> want = {
      "tb_open", "tb_open_rw", "tb_close", "tb_last_error", "tq_now_millis", "tb_file_size",
      "tb_page", "tb_ascii_only", "tb_info_json", "tb_search", "tb_search_count",
      "tb_search_truncated", "tb_search_next", "tb_search_last", "tb_search_field", "tb_write",
      "tb_insert", "tb_delete", "tb_staged_json", "tb_discard", "tb_save", "tb_compare",
      "tb_compare_count", "tb_compare_field", "tb_entropy_json", "tb_read", "tb_search_total",
      "tb_undo", "tb_redo", "tb_inspect_json", "tb_version",
      "tbf_open", "tbf_close", "tbf_file_size", "tbf_page", "tbf_ascii_only", "tbf_info_json", "tbf_read",
      "tbf_inspect_json", "tbf_search", "tbf_search_count", "tbf_search_total", "tbf_search_truncated",
      "tbf_search_next", "tbf_search_last", "tbf_search_field", "tbf_write", "tbf_insert", "tbf_delete",
      "tbf_undo", "tbf_redo", "tbf_staged_json", "tbf_discard", "tbf_save", "tbf_compare", "tbf_compare_count",
      "tbf_compare_field", "tbf_entropy_json"};
  EXPECT_EQ(defined_dynamic_symbols(lib_path()), want);
}

TEST(Exports, EveryYyjsonFunctionResolvesThroughTheEngineHandle) {
  void *h = dlopen(lib_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();

  void *read_opts = dlsym(h, "yyjson_read_opts");
  ASSERT_NE(read_opts, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(read_opts, &info), 0);
  std::set<std::string> names = defined_dynamic_symbols(info.dli_fname);
  for (const char *must : {"yyjson_read_opts", "yyjson_write_opts", "yyjson_incr_read", "yyjson_mut_doc_new",
                           "yyjson_patch", "yyjson_merge_patch", "yyjson_mut_write_opts"})
    EXPECT_TRUE(names.count(must)) << must << " missing from " << info.dli_fname;
  for (const auto &name : names) EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;

  auto version = reinterpret_cast<uint32_t (*)()>(dlsym(h, "yyjson_version"));
  EXPECT_EQ(version(), 0x000C00u);

  auto read = reinterpret_cast<decltype(&yyjson_read_opts)>(read_opts);
  auto write = reinterpret_cast<decltype(&yyjson_write_opts)>(dlsym(h, "yyjson_write_opts"));
  std::string text = R"({"off":"0x0000000000000000","rows":[1,2,3]})";
  yyjson_read_err err{};
  yyjson_doc *doc = read(text.data(), text.size(), 0, nullptr, &err);
  ASSERT_NE(doc, nullptr) << err.msg;
  EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(yyjson_doc_get_root(doc), "rows")), 3u);
  size_t len = 0;
  char *written = write(doc, 0, nullptr, &len, nullptr);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(std::string(written, len), text);
  std::free(written);
  yyjson_doc_free(doc);

  auto mut_new = reinterpret_cast<decltype(&yyjson_mut_doc_new)>(dlsym(h, "yyjson_mut_doc_new"));
  auto mut_write = reinterpret_cast<decltype(&yyjson_mut_write_opts)>(dlsym(h, "yyjson_mut_write_opts"));
  auto mut_free = reinterpret_cast<decltype(&yyjson_mut_doc_free)>(dlsym(h, "yyjson_mut_doc_free"));
  yyjson_mut_doc *mdoc = mut_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(mdoc);
  yyjson_mut_doc_set_root(mdoc, root);
  yyjson_mut_obj_add_int(mdoc, root, "size", 42);
  char *mtext = mut_write(mdoc, 0, nullptr, &len, nullptr);
  ASSERT_NE(mtext, nullptr);
  EXPECT_STREQ(mtext, R"({"size":42})");
  std::free(mtext);
  mut_free(mdoc);
  dlclose(h);
}

}  // namespace

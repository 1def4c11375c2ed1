// The shared library's dynamic symbol table and what a host can reach through
// its handle.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lib_path() {
  const char *p = std::getenv("TBHEX_LIB");
  return p ? p : "libtbhex.so";
}

// The defined dynamic symbols of `file` with the version each carries as nm
// writes it ("@@V" for a default version, "@V" for another, "" for none); the
// entries that define the versions themselves are left out.
std::map<std::string, std::string> defined_dynamic_versions(const std::string &file) {
  std::string cmd = "nm -D --defined-only '" + file + "'";
  std::map<std::string, std::string> symbols;
  FILE *pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string addr, type, name;
    if (!(fields >> addr >> type >> name) || type == "A") continue;
    const std::size_t at = name.find('@');
    symbols[name.substr(0, at)] = at == std::string::npos ? "" : name.substr(at);
  }
  pclose(pipe);
  return symbols;
}

std::set<std::string> defined_dynamic_symbols(const std::string &file) {
  std::set<std::string> names;
  for (const auto &[name, version] : defined_dynamic_versions(file)) names.insert(name);
  return names;
}

// The names a linker version script exports, each with the node that lists
// it ("" for an anonymous node): the entries of every node's `global:` part
// (a node per release may follow the first, `NAME { global: ...; } PARENT;`),
// comments (`/* */`, `#`) left out. An entry is taken as written: the map
// names each function, with no patterns.
std::vector<std::pair<std::string, std::string>> version_script_entries(const std::string &script) {
  std::string text;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script.compare(i, 2, "/*") == 0) {
      std::size_t end = script.find("*/", i + 2);
      i = end == std::string::npos ? script.size() : end + 1;
      text += ' ';
    } else if (script[i] == '#') {
      while (i < script.size() && script[i] != '\n') ++i;
      text += '\n';
    } else {
      text += script[i];
    }
  }
  std::vector<std::string> tokens;
  std::string word;
  for (char c : text) {
    if (c == '{' || c == '}' || c == ';' || c == ':' || std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) tokens.push_back(word);
      word.clear();
      if (!std::isspace(static_cast<unsigned char>(c))) tokens.push_back(std::string(1, c));
    } else {
      word += c;
    }
  }
  if (!word.empty()) tokens.push_back(word);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string node;
  int depth = 0;
  bool global = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string &tok = tokens[i];
    if (tok == "{") {
      if (depth == 0) node = i > 0 && tokens[i - 1] != ";" && tokens[i - 1] != "}" ? tokens[i - 1] : "";
      ++depth;
      global = false;
    } else if (tok == "}") {
      --depth;
      global = false;
    } else if (depth == 1 && i + 1 < tokens.size() && tokens[i + 1] == ":") {
      global = tok == "global";
      ++i;
    } else if (depth == 1 && global && tok != ";") {
      entries.emplace_back(tok, node);
    }
  }
  return entries;
}

std::vector<std::string> version_script_names(const std::string &script) {
  std::vector<std::string> names;
  for (const auto &[name, node] : version_script_entries(script)) names.push_back(name);
  return names;
}

std::string read_text(const char *path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Exports, TheMapReadsEveryNodeAndSkipsComments) {
  const std::string script =
      "/* the first release */\n"
      "{\n  global:\n    tb_a; tb_b;  # two\n    tb_c;\n  local: *;\n};\n"
      "TBHEX_1.2 {\n  global: tb_d; /* tb_commented; */\n} TBHEX_1.1;\n";
  EXPECT_EQ(version_script_names(script), (std::vector<std::string>{"tb_a", "tb_b", "tb_c", "tb_d"}));
  EXPECT_EQ(version_script_entries(script)[2], (std::pair<std::string, std::string>{"tb_c", ""}));
  EXPECT_EQ(version_script_entries(script)[3], (std::pair<std::string, std::string>{"tb_d", "TBHEX_1.2"}));
}

// Each exported name carries, as its default version, the node of the map
// that lists it; no name is exported without a version.
TEST(Exports, EveryNameCarriesTheVersionOfItsNode) {
  const std::map<std::string, std::string> versions = defined_dynamic_versions(lib_path());
  const auto entries = version_script_entries(read_text(TBHEX_MAP_FILE));
  ASSERT_FALSE(entries.empty());
  for (const auto &[name, node] : entries) {
    EXPECT_FALSE(node.empty()) << name << " is in a node without a version";
    auto found = versions.find(name);
    ASSERT_NE(found, versions.end()) << name;
    EXPECT_EQ(found->second, "@@" + node) << name;
  }
  // The first versioned release holds every name released before it.
  std::set<std::string> first;
  for (const auto &[name, node] : entries)
    if (node == "TBHEX_1.2") first.insert(name);
  for (const char *released : {"tb_open", "tb_info_json", "tb_entropy_json", "tq_now_millis", "tb_read",
                               "tb_inspect_json", "tb_version"})
    EXPECT_TRUE(first.count(released)) << released;
}

// src/tbhex.map is the one list of exported names: the library exports
// exactly those, and the public header declares each of them.
TEST(Exports, TheLibraryExportsExactlyTheNamesOfTheMap) {
  const std::string script = read_text(TBHEX_MAP_FILE);
  ASSERT_FALSE(script.empty()) << TBHEX_MAP_FILE;
  const std::vector<std::string> listed = version_script_names(script);
  const std::set<std::string> want(listed.begin(), listed.end());
  EXPECT_EQ(want.size(), listed.size()) << "a name is listed twice in " << TBHEX_MAP_FILE;
  ASSERT_TRUE(want.count("tb_open")) << TBHEX_MAP_FILE;
  for (const std::string &name : want)
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Za-z_][A-Za-z0-9_]*"))) << "not a plain name: " << name;
  EXPECT_EQ(defined_dynamic_symbols(lib_path()), want);

  // Every TBHEX_API declaration names a function of the map, and back.
  const std::string header = read_text(TBHEX_HEADER_FILE);
  const std::regex declaration("(?:^|\\n)TBHEX_API[^;(#]*?\\b([A-Za-z_][A-Za-z0-9_]*)\\s*\\(");
  std::set<std::string> declared;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it)
    declared.insert((*it)[1]);
  EXPECT_EQ(declared, want) << "the functions of " << TBHEX_HEADER_FILE << " against " << TBHEX_MAP_FILE;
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

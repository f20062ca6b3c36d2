#ifndef TESTS_QEL_YAML_TOOL_H
#define TESTS_QEL_YAML_TOOL_H

// YAML files as Python's YAML library reads and writes them (tests/qel/yaml_tool.py).

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

inline const std::string& YamlTool() {
  static const std::string tool = TestSupport::SourcePath("tests/qel/yaml_tool.py");
  return tool;
}

// The file's document as Python's YAML reader sees it, as compact JSON with sorted keys ("<missing>"
// for no file, "failed: " and the reason when it does not parse).
inline std::string PythonReads(const std::string& path) {
  int status = 0;
  std::string out = TestSupport::RunCommand(TestSupport::Python(TestSupport::PythonImports::InstalledPackages) + " " +
                                                TestSupport::ShellQuote(YamlTool()) + " load " +
                                                TestSupport::ShellQuote(path) + " 2>&1",
                                            &status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return status == 0 ? out : "failed: " + out;
}

// Python writes the JSON document to the file as YAML.
inline void PythonWrites(const std::string& path, const std::string& json) {
  int status = 0;
  TestSupport::RunCommand("printf %s " + TestSupport::ShellQuote(json) + " | " +
                              TestSupport::Python(TestSupport::PythonImports::InstalledPackages) + " " +
                              TestSupport::ShellQuote(YamlTool()) + " dump " + TestSupport::ShellQuote(path),
                          &status);
  ASSERT_EQ(status, 0) << json;
}

#endif

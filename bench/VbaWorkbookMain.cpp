// codavel-vba-workbook: writes a macro workbook of at least the given size, nearly all of it
// VBA project, for timing `codavel-convert --list` on a large file.
// Usage: codavel-vba-workbook OUT.xlsm [MEGABYTES]   (default 10)
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "VbaBuilder.h"

namespace
{

// A module of ordinary-looking code whose names and numbers vary, so that compression leaves
// it about the size of a real project.
std::string moduleSource(const std::string& name, std::mt19937& random, std::size_t bytes)
{
    std::string s = "Attribute VB_Name = \"" + name + "\"\r\nOption Explicit\r\n\r\n";
    const auto word = [&] {
        std::string w;
        const int n = 4 + static_cast<int>(random() % 9);
        for (int i = 0; i < n; ++i)
            w.push_back(static_cast<char>((i == 0 ? 'A' : 'a') + random() % 26));
        return w;
    };
    for (int proc = 0; s.size() < bytes; ++proc) {
        const std::string p = word();
        s += "' " + word() + " " + word() + " " + word() + "\r\n";
        s += "Public Function " + p + std::to_string(proc) + "(ByVal " + word()
            + " As Long) As Long\r\n";
        for (int line = 0; line < 12; ++line)
            s += "\tDim " + word() + " As Long: " + word() + " = "
                + std::to_string(random() % 100000) + " ' " + word() + "\r\n";
        s += "\t" + p + std::to_string(proc) + " = " + std::to_string(random() % 1000)
            + "\r\nEnd Function\r\n\r\n";
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: codavel-vba-workbook OUT.xlsm [MEGABYTES]\n";
        return 2;
    }
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const auto target = static_cast<std::size_t>(megabytes * 1048576);
    std::mt19937 random(16);
    codavel::build::Project project;
    project.modules.push_back({ "ThisWorkbook", codavel::ModuleKind::Document,
        "Attribute VB_Name = \"ThisWorkbook\"\r\n", {} });
    project.modules.push_back(
        { "Sheet1", codavel::ModuleKind::Document, "Attribute VB_Name = \"Sheet1\"\r\n", {} });
    std::string workbook;
    // Modules of 200 KB are added four at a time until the workbook reaches the size.
    for (std::size_t step = 16;; step += 4) {
        while (project.modules.size() < step) {
            const std::string name = "Module" + std::to_string(project.modules.size() - 1);
            project.modules.push_back({ name,
                project.modules.size() % 5 == 0 ? codavel::ModuleKind::Class
                                                : codavel::ModuleKind::Standard,
                moduleSource(name, random, 200000), {} });
        }
        workbook = codavel::build::workbook(codavel::build::vbaProjectBin(project));
        if (workbook.size() >= target)
            break;
    }
    std::ofstream(argv[1], std::ios::binary) << workbook;
    std::cout << argv[1] << ": " << workbook.size() << " bytes, " << project.modules.size()
              << " modules\n";
    return 0;
}

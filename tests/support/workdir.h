// Test helpers shared by the test programs.
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Runs the test in a fresh temporary directory, where runs put their dump file.
class ScopedWorkDir
{
public:
    ScopedWorkDir() : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(m_dir.path().toStdString());
    }
    ~ScopedWorkDir() { std::filesystem::current_path(m_previous); }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    std::string path() const { return m_dir.path().toStdString(); }

private:
    std::filesystem::path m_previous;
    QTemporaryDir m_dir;
};

inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& name, const std::string& content)
{
    std::ofstream(name, std::ios::binary) << content;
}

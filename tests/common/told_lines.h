// What a test child tells on its standard error, taken into a pipe so the test can count it.
#pragma once

#include <cstddef>
#include <string>

#include <unistd.h>

namespace testing_support {

class ToldLines {
public:
    // Standard error goes into the pipe from here on; false when it cannot.
    bool Start()
    {
        return ::pipe(pipe_) == 0 && ::dup2(pipe_[1], STDERR_FILENO) >= 0;
    }
    // Ends the capture and gives what was told (no more than the pipe holds: keep it short).
    std::string Finish()
    {
        ::close(pipe_[1]);
        ::close(STDERR_FILENO);
        std::string told;
        char buffer[4096];
        for (ssize_t length; (length = ::read(pipe_[0], buffer, sizeof buffer)) > 0;)
            told.append(buffer, static_cast<std::size_t>(length));
        ::close(pipe_[0]);
        return told;
    }

private:
    int pipe_[2] = {-1, -1};
};

// How often `what` stands in `told`.
inline int Occurrences(const std::string& told, const std::string& what)
{
    int count = 0;
    for (std::size_t at = 0; (at = told.find(what, at)) != std::string::npos; at += what.size())
        ++count;
    return count;
}

} // namespace testing_support

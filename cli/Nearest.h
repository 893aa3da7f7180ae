#pragma once
// "did you mean ...?": the known name nearest to a mistyped one.
#include <algorithm>
#include <string>
#include <vector>

inline std::size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The nearest of `names` to `word`, when it is near enough to be a slip; a name
// that `word` begins counts as near.
inline std::string Nearest(const std::string &word, const std::vector<std::string> &names)
{
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const auto &n : names) {
        const std::size_t d = n.rfind(word, 0) == 0 ? 1 : EditDistance(word, n);
        if (d < bestDistance)
            best = n, bestDistance = d;
    }
    return best;
}

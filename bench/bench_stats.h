#pragma once

#include <algorithm>

// The median of a few timed runs (of an even count, the upper middle one): a stray slow
// run on the shared machine moves it less than it moves a mean. 0 for no runs.
template<typename Container>
double median(Container values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

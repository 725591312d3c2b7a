// A whole document around the fragment: what the rich forms share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ConversionOptions.h"
#include "Converter.h"

namespace codavel
{

// `open`, `source` converted in `form`, then `close`, into the sink that `start` gives. Throws
// ConversionError, with nothing written, for a fragment above kOutputBudget.
void convertDocument(std::string_view source, const ConversionOptions& options, Form form,
    std::string_view open, std::string_view close, const std::function<HtmlSink&()>& start);

// The same as a string.
std::string convertDocument(std::string_view source, const ConversionOptions& options, Form form,
    std::string_view open, std::string_view close);

} // namespace codavel

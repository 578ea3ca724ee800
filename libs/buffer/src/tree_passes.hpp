#pragma once
// The house-style changes to a parsed markdown tree, applied in this order.
#include <cmark-gfm.h>

namespace buffer {

// Every thematic break becomes an empty paragraph (written as nothing).
void replace_thematic_breaks(cmark_node* node);
// Of consecutive sibling headings only the last stays.
void drop_heading_before_heading(cmark_node* node);
void flatten_heading_levels(cmark_node* node);
void unorder_lists(cmark_node* node);
// A paragraph holding one no-break space before each heading that follows an earlier sibling heading.
void space_out_headings(cmark_node* node);

}  // namespace buffer

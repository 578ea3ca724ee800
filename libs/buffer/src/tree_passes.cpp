#include "tree_passes.hpp"

namespace buffer {

namespace {

bool is_heading(cmark_node* node) { return node && cmark_node_get_type(node) == CMARK_NODE_HEADING; }

template <class F>
void for_each_node(cmark_node* root, F&& visit) {
  cmark_iter* iter = cmark_iter_new(root);
  for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter))
    if (event == CMARK_EVENT_ENTER) visit(cmark_iter_get_node(iter));
  cmark_iter_free(iter);
}

}  // namespace

void replace_thematic_breaks(cmark_node* node) {
  for (cmark_node* child = cmark_node_first_child(node); child;) {
    cmark_node* next = cmark_node_next(child);
    if (cmark_node_get_type(child) == CMARK_NODE_THEMATIC_BREAK) {
      cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
      cmark_node_replace(child, paragraph);
      cmark_node_free(child);
    } else {
      replace_thematic_breaks(child);
    }
    child = next;
  }
}

void drop_heading_before_heading(cmark_node* node) {
  for (cmark_node* child = cmark_node_first_child(node); child;) {
    cmark_node* next = cmark_node_next(child);
    if (is_heading(child) && is_heading(next)) {
      cmark_node_free(child);  // unlinks it first
    } else {
      drop_heading_before_heading(child);
    }
    child = next;
  }
}

void flatten_heading_levels(cmark_node* node) {
  for_each_node(node, [](cmark_node* n) {
    if (is_heading(n)) cmark_node_set_heading_level(n, 1);
  });
}

void unorder_lists(cmark_node* node) {
  for_each_node(node, [](cmark_node* n) {
    if (cmark_node_get_type(n) == CMARK_NODE_LIST) cmark_node_set_list_type(n, CMARK_BULLET_LIST);
  });
}

void space_out_headings(cmark_node* node) {
  bool seen_heading = false;
  for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    if (is_heading(child)) {
      if (seen_heading) {
        cmark_node* spacer = cmark_node_new(CMARK_NODE_PARAGRAPH);
        cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
        cmark_node_set_literal(text, "\xC2\xA0");
        cmark_node_append_child(spacer, text);
        cmark_node_insert_before(child, spacer);
      }
      seen_heading = true;
    }
    space_out_headings(child);
  }
}

}  // namespace buffer

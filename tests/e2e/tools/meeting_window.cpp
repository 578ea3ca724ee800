// A small GTK 3 window that stands in for a meeting application in tests: its accessibility tree
// holds what the test asks for, and it can hold the microphone. Tests copy the program under another
// name ("zoom"), so that /proc/<pid>/exe names it as the application.
//
//   meeting_window --title "Zoom Meeting" --button Leave --panel "Meeting chat"
//                  --label "Ana, 10:42 AM, hello" --entry "Message everyone" [--record mic] [--labels 1000]
//                  [--long-names 300]
//                  [--password "PIN"] [--readonly "Log"] [--text-file PATH] [--key-delay MS] [--no-ping]
//                  [--stdin-labels 1]
//
// --panel starts a named group that holds the labels and entries after it; --labels N adds N labels
// more; --long-names N adds N labels whose accessible names are 16,384 characters and more (a window
// that floods the accessibility bus); --record DEVICE records from a PulseAudio source until the program ends (SIGTERM). --password and
// --readonly add a hidden-text entry and a non-editable one; --text-file writes the text of the entries
// to PATH (one line per entry, in order; the whole file again once the events of a change are handled).
// --key-delay makes the window take MS milliseconds over each key press (a busy application);
// --no-ping leaves _NET_WM_PING out of the window's WM_PROTOCOLS (it answers no liveness ping).
// --stdin-labels 1 reads lines from standard input while it runs, each added as a label to the last
// panel (a chat message arriving during the meeting).
#include <atk/atk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void name_accessible(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// Reads from the source as a meeting application's microphone stream would, until the process ends.
void record(std::string device, std::string name) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, name.c_str(), PA_STREAM_RECORD, device.c_str(), "microphone", &spec,
                                    nullptr, nullptr, &error);
  if (!stream) {
    std::fprintf(stderr, "meeting_window: cannot record from %s: %s\n", device.c_str(), pa_strerror(error));
    std::exit(2);
  }
  char buffer[3200];
  while (pa_simple_read(stream, buffer, sizeof buffer, &error) == 0) {
  }
  pa_simple_free(stream);
}

std::vector<GtkWidget*> entries;
std::string text_file;

void write_texts() {
  if (text_file.empty()) return;
  const std::string partial = text_file + ".part";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (!out) return;
  for (GtkWidget* entry : entries) std::fprintf(out, "%s\n", gtk_entry_get_text(GTK_ENTRY(entry)));
  std::fclose(out);
  std::rename(partial.c_str(), text_file.c_str());
}

// Changes are written once the main loop has handled the events before them (a burst of typed keys
// is one write, not one per key).
guint pending_write = 0;
void texts_changed(GtkEditable*, gpointer) {
  if (pending_write != 0 || text_file.empty()) return;
  pending_write = g_idle_add(
      [](gpointer) -> gboolean {
        pending_write = 0;
        write_texts();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Each line read from standard input becomes a label at the end of `panel`; the end of input stops reading.
gboolean add_label_from_stdin(GIOChannel* channel, GIOCondition, gpointer panel) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) {
    g_strchomp(line);
    GtkWidget* label = gtk_label_new(line);
    gtk_box_pack_start(GTK_BOX(panel), label, FALSE, FALSE, 0);
    gtk_widget_show(label);
  }
  g_free(line);
  return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 360);
  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), root);
  GtkWidget* current = root;
  GtkWidget* last_entry = nullptr;
  const char* program = argv[0];
  int key_delay_ms = 0;
  bool no_ping = false;
  bool stdin_labels = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--title") {
      gtk_window_set_title(GTK_WINDOW(window), value);
    } else if (option == "--button") {
      gtk_box_pack_start(GTK_BOX(root), gtk_button_new_with_label(value), FALSE, FALSE, 0);
    } else if (option == "--panel") {
      current = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
      name_accessible(current, value);
      gtk_box_pack_start(GTK_BOX(root), current, TRUE, TRUE, 0);
    } else if (option == "--label") {
      gtk_box_pack_start(GTK_BOX(current), gtk_label_new(value), FALSE, FALSE, 0);
    } else if (option == "--labels") {
      const int count = std::atoi(value);
      for (int n = 0; n < count; ++n)
        gtk_box_pack_start(GTK_BOX(current), gtk_label_new(("line " + std::to_string(n)).c_str()), FALSE, FALSE, 0);
    } else if (option == "--long-names") {
      const int count = std::atoi(value);
      for (int n = 0; n < count; ++n) {
        GtkWidget* label = gtk_label_new(("long " + std::to_string(n)).c_str());
        name_accessible(label, ("long " + std::to_string(n) + " " + std::string(16384, 'x')).c_str());
        gtk_box_pack_start(GTK_BOX(current), label, FALSE, FALSE, 0);
      }
    } else if (option == "--entry" || option == "--password" || option == "--readonly") {
      GtkWidget* entry = gtk_entry_new();
      name_accessible(entry, value);
      if (option == "--password") gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
      if (option == "--readonly") gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
      g_signal_connect(entry, "changed", G_CALLBACK(texts_changed), nullptr);
      gtk_box_pack_start(GTK_BOX(current), entry, FALSE, FALSE, 0);
      entries.push_back(entry);
      last_entry = entry;
    } else if (option == "--key-delay") {
      key_delay_ms = std::atoi(value);
    } else if (option == "--no-ping") {
      no_ping = std::string(value) == "1";
    } else if (option == "--stdin-labels") {
      stdin_labels = std::string(value) == "1";
    } else if (option == "--text-file") {
      text_file = value;
    } else if (option == "--record") {
      const char* slash = std::strrchr(program, '/');
      std::thread(record, std::string(value), std::string(slash ? slash + 1 : program)).detach();
    } else {
      std::fprintf(stderr, "meeting_window: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (key_delay_ms > 0) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer delay) -> gboolean {
                       std::this_thread::sleep_for(std::chrono::milliseconds(GPOINTER_TO_INT(delay)));
                       return FALSE;
                     }),
                     GINT_TO_POINTER(key_delay_ms));
  }
  gtk_widget_show_all(window);
  if (no_ping) {
    GdkWindow* toplevel = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(toplevel);
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False)};
    XSetWMProtocols(display, GDK_WINDOW_XID(toplevel), protocols, 1);
  }
  // The last entry has the keyboard focus; without a window manager the window takes the input focus
  // itself (gdk_window_focus sets it on the X server then).
  if (last_entry) {
    gtk_widget_grab_focus(last_entry);
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  }
  if (stdin_labels) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), add_label_from_stdin, current);
    g_io_channel_unref(input);
  }
  write_texts();
  gtk_main();
  return 0;
}

#include "platforma/hlaska.h"

#include <cstdio>
#include <string>

#include "platforma/displej.h"

#if ZV_OKNO
#include <gtk/gtk.h>
#endif

namespace platforma {

namespace {

void naChybovyVystup(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

#if ZV_OKNO

void dialog(std::string_view text) {
  // A text the toolkit cannot carry (a NUL inside) shows as an empty message; invalid UTF-8
  // is shown with replacement characters.
  std::string t = text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
  gchar* platny = g_utf8_make_valid(t.c_str(), static_cast<gssize>(t.size()));
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_OK, "%s", platny);
  g_free(platny);
  gtk_window_set_title(GTK_WINDOW(d), "Zorvan3D");
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // GTK 3 message dialogs draw no icon unless given one; the error icon is the only such way
  // the toolkit offers (marked deprecated, still supported throughout GTK 3).
  GtkWidget* ikona = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(d), ikona);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(ikona);
  // The texts name addresses and files the user may need to copy ("Otvor ručne: …").
  GList* deti = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))));
  for (GList* i = deti; i != nullptr; i = i->next) {
    if (GTK_IS_LABEL(i->data)) gtk_label_set_selectable(GTK_LABEL(i->data), TRUE);
  }
  g_list_free(deti);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
}

#endif

}  // namespace

void HlaskaChyby(std::string_view text) {
#if ZV_OKNO
  if (MaDisplej()) {
    dialog(text);
    return;
  }
#endif
  naChybovyVystup(text);
}

}  // namespace platforma

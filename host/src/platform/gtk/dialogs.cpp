// The host's own texts around the page: script dialogs titled with the
// product's name, the location question in Japanese, and a context menu
// without page navigation.
#include "gtk_app.h"

namespace lumvane::gtk {
namespace {

// ---- script dialogs (alert, confirm, prompt, leaving the page) -------------

struct ScriptDialog {
  WebKitScriptDialog* dialog;
  GtkWidget* entry;  // prompt only
};

void on_script_dialog_response(GtkDialog* box, int response, gpointer data) {
  std::unique_ptr<ScriptDialog> state(static_cast<ScriptDialog*>(data));
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(state->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(state->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the prompt answers null.
      if (accepted) webkit_script_dialog_prompt_set_text(state->dialog, gtk_entry_get_text(GTK_ENTRY(state->entry)));
      break;
    default:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(box));
  webkit_script_dialog_close(state->dialog);
  webkit_script_dialog_unref(state->dialog);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // WebDriver reads and answers only the view's own dialogs.
  if (app.options.automation) return FALSE;
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(app.window), flags,
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), app.config.identity.product_name.c_str());
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), "キャンセル", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
    gtk_widget_show(entry);
  }
  // The page waits for the answer; the window's own events go on.
  auto* state = new ScriptDialog{webkit_script_dialog_ref(dialog), entry};
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), state);
  gtk_widget_show(box);
  return TRUE;
}

// ---- context menu ----------------------------------------------------------

// Back, Forward, Stop and Reload would navigate the application's page away
// from itself; editing and copying stay.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // Separators left at either end, or nothing at all, make no menu.
  while (GList* first = webkit_context_menu_get_items(menu)) {
    auto* item = static_cast<WebKitContextMenuItem*>(first->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  while (GList* last = g_list_last(webkit_context_menu_get_items(menu))) {
    auto* item = static_cast<WebKitContextMenuItem*>(last->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void install_dialogs(App& app) {
  g_signal_connect(app.view, "script-dialog", G_CALLBACK(on_script_dialog), &app);
  g_signal_connect(app.view, "context-menu", G_CALLBACK(on_context_menu), &app);
}

}  // namespace lumvane::gtk

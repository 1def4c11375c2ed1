/* tbhex view: the interactive viewer and editor (tools/view/). */
#ifndef TBHEX_VIEW_COMMAND_H
#define TBHEX_VIEW_COMMAND_H

#ifdef __cplusplus
extern "C" {
#endif

struct command;
int cmd_view(const struct command *cmd, int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif

.class public Lcom/example/training/MainActivity;
.super Landroid/app/Activity;
.source "MainActivity.java"

.field private count:I

.method public constructor <init>()V
    .registers 1
    invoke-direct {p0}, Landroid/app/Activity;-><init>()V
    return-void
.end method

.method protected onCreate(Landroid/os/Bundle;)V
    .registers 4
    invoke-super {p0, p1}, Landroid/app/Activity;->onCreate(Landroid/os/Bundle;)V
    const/high16 v0, 0x7f030000
    invoke-virtual {p0, v0}, Lcom/example/training/MainActivity;->setContentView(I)V
    iget v1, p0, Lcom/example/training/MainActivity;->count:I
    packed-switch v1, :cases
    const-string v0, "other"
    goto :done
    :one
    const-string v0, "one"
    :done
    invoke-static {v0}, Ljava/lang/String;->valueOf(Ljava/lang/Object;)Ljava/lang/String;
    return-void
    :cases
    .packed-switch 0x1
        :one
    .end packed-switch
.end method

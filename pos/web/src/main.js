import { createApp } from 'vue';
import '@fontsource-variable/alexandria/wght.css';
import './shell/shell.css';
import App from './App.vue';
import { dialogDirective } from './shell/dialog.js';
import { keepFocusedFieldVisible } from './shell/keep-visible.js';
import { installPageEvents } from './state/page.js';

installPageEvents();
keepFocusedFieldVisible();
createApp(App).directive('dialog', dialogDirective).mount('#app');

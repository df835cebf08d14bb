// The product site's texts. English is complete and is the fallback for
// any text a language lacks; the other languages translate what a user
// meets first. Texts are plain: the page builder escapes them.

export const kSiteLanguages = {
  en: {
    name: 'English',
    siteName: 'Lumbra Kestrune',
    nav: { home: 'Home', tutorials: 'Tutorials', support: 'Support', terms: 'Terms of service' },
    home: {
      title: 'Your own AI agent, on your own computer',
      intro: 'Corvane sets up a personal AI-agent gateway on your computer: it installs what the ' +
        'gateway needs, lets you choose a model provider, a model and an agent, and keeps the ' +
        'gateway running. Parlette is the chat window where you talk to your agent.',
      features: [
        'One window to choose a provider, a model and your API key.',
        'Ready-made agents for writing, coding, research and more.',
        'Your keys and conversations stay on your computer; only the provider you choose is contacted.',
        'A Demo provider lets you try everything without an account or a real API key.',
      ],
      start: 'New here? Start with the first tutorial.',
    },
    support: {
      title: 'Support',
      intro: 'Most questions are answered below. The tutorials walk through each step.',
      faq: [
        ['The program says it could not reach the server.',
          'Check your network connection and start the program again. The catalog of providers ' +
          'and agents is loaded only after the program has reached its configuration server.'],
        ['The deployment failed.',
          'Check that the API key belongs to the provider you chose and that the model is ' +
          'available to your account, then deploy again. The gateway writes what happened to ' +
          'kestrune.dat in the plugin folder of the data folder.'],
        ['The chat window stays empty.',
          'Parlette starts the gateway when it does not answer and reloads the page once it does. ' +
          'If the page stays empty, close Parlette, deploy again in Corvane and open the chat.'],
        ['Where are my settings?',
          'In the data folder, ~/.local/share/LumbraKestrune. "Reset environment" in the main menu ' +
          'removes your selections and keys.'],
      ],
      contact: 'Still stuck? Use "Export log" in the main menu and send the exported file with a ' +
        'short description of what you did and what you saw.',
    },
    terms: {
      title: 'Terms of service',
      updated: 'Last updated: 1 June 2025',
      sections: [
        ['The software', 'Corvane and Parlette are provided to you for your personal use. You may ' +
          'install them on computers you own or control.'],
        ['Model providers', 'Conversations are sent to the model provider you choose, under that ' +
          'provider\'s own terms. You are responsible for your API keys and for the costs your ' +
          'provider charges.'],
        ['Your data', 'Your API keys, settings and conversations are stored on your computer. The ' +
          'programs contact our servers only to fetch their configuration, the catalog, runtime ' +
          'bundles and updates.'],
        ['Updates', 'The programs check for updates once a day. Downloaded updates are installed ' +
          'only when their signature verifies.'],
        ['No warranty', 'The software is provided as it is, without warranty of any kind, to the ' +
          'extent the law allows.'],
      ],
    },
    tutorials: {
      title: 'Tutorials',
      intro: 'Short guides, one step at a time.',
      back: 'All tutorials',
      pages: [
        ['Choose a provider and deploy',
          ['Open Corvane.', 'Choose a model provider and a model.',
            'Enter the provider\'s API key (for the Demo provider, any text will do).',
            'Press Deploy and wait until the page reports that the gateway is running.']],
        ['Pick an agent',
          ['Open the agent list in Corvane.', 'Choose a group and an agent.',
            'Deploy again: the agent\'s files are placed in the workspace and the gateway uses ' +
            'its instructions.']],
        ['Chat with your agent',
          ['Press "Open chat" in Corvane: Parlette opens and a shortcut is placed on the desktop.',
            'Type a message and press Enter; Shift+Enter starts a new line.',
            'When the gateway stops, Parlette starts it again and reloads the page.']],
        ['Settings and updates',
          ['Open the main menu and choose Settings.',
            'Choose whether Corvane starts when you log in and whether it updates itself.',
            'Use "Check for updates" in the main menu to look for a new version now.']],
      ],
    },
    footer: 'Language',
    notFound: 'This page does not exist.',
  },
  de: {
    name: 'Deutsch',
    nav: { home: 'Start', tutorials: 'Anleitungen', support: 'Hilfe', terms: 'Nutzungsbedingungen' },
    home: {
      title: 'Ihr eigener KI-Agent, auf Ihrem eigenen Computer',
      intro: 'Corvane richtet ein persönliches KI-Agenten-Gateway auf Ihrem Computer ein: Es ' +
        'installiert, was das Gateway braucht, lässt Sie Anbieter, Modell und Agent wählen und ' +
        'hält das Gateway in Betrieb. Parlette ist das Chatfenster, in dem Sie mit Ihrem Agenten ' +
        'sprechen.',
      features: [
        'Ein Fenster für Anbieter, Modell und API-Schlüssel.',
        'Fertige Agenten zum Schreiben, Programmieren, Recherchieren und mehr.',
        'Schlüssel und Gespräche bleiben auf Ihrem Computer; nur der gewählte Anbieter wird kontaktiert.',
        'Mit dem Demo-Anbieter probieren Sie alles ohne Konto und ohne echten API-Schlüssel aus.',
      ],
      start: 'Neu hier? Beginnen Sie mit der ersten Anleitung.',
    },
    support: {
      title: 'Hilfe',
      intro: 'Die meisten Fragen werden unten beantwortet. Die Anleitungen erklären jeden Schritt.',
    },
    terms: { title: 'Nutzungsbedingungen' },
    tutorials: {
      title: 'Anleitungen',
      intro: 'Kurze Anleitungen, Schritt für Schritt.',
      back: 'Alle Anleitungen',
      pages: [
        ['Anbieter wählen und bereitstellen',
          ['Öffnen Sie Corvane.', 'Wählen Sie einen Anbieter und ein Modell.',
            'Geben Sie den API-Schlüssel des Anbieters ein (beim Demo-Anbieter genügt ein beliebiger Text).',
            'Klicken Sie auf Bereitstellen und warten Sie, bis das Gateway läuft.']],
      ],
    },
    footer: 'Sprache',
    notFound: 'Diese Seite gibt es nicht.',
  },
  fr: {
    name: 'Français',
    nav: { home: 'Accueil', tutorials: 'Tutoriels', support: 'Assistance', terms: 'Conditions d\'utilisation' },
    home: {
      title: 'Votre propre agent IA, sur votre propre ordinateur',
      intro: 'Corvane installe une passerelle d\'agent IA personnelle sur votre ordinateur : il ' +
        'installe ce dont elle a besoin, vous laisse choisir un fournisseur, un modèle et un agent, ' +
        'et la maintient en marche. Parlette est la fenêtre de discussion avec votre agent.',
      features: [
        'Une seule fenêtre pour le fournisseur, le modèle et votre clé d\'API.',
        'Des agents prêts à l\'emploi pour écrire, coder, chercher et plus encore.',
        'Vos clés et vos conversations restent sur votre ordinateur ; seul le fournisseur choisi est contacté.',
        'Le fournisseur Demo permet de tout essayer sans compte ni vraie clé d\'API.',
      ],
      start: 'Nouveau ? Commencez par le premier tutoriel.',
    },
    support: {
      title: 'Assistance',
      intro: 'La plupart des questions trouvent leur réponse ci-dessous. Les tutoriels détaillent chaque étape.',
    },
    terms: { title: 'Conditions d\'utilisation' },
    tutorials: {
      title: 'Tutoriels',
      intro: 'De courts guides, étape par étape.',
      back: 'Tous les tutoriels',
      pages: [
        ['Choisir un fournisseur et déployer',
          ['Ouvrez Corvane.', 'Choisissez un fournisseur et un modèle.',
            'Saisissez la clé d\'API du fournisseur (pour le fournisseur Demo, n\'importe quel texte convient).',
            'Cliquez sur Déployer et attendez que la passerelle fonctionne.']],
      ],
    },
    footer: 'Langue',
    notFound: 'Cette page n\'existe pas.',
  },
  es: {
    name: 'Español',
    nav: { home: 'Inicio', tutorials: 'Tutoriales', support: 'Soporte', terms: 'Condiciones de uso' },
    home: {
      title: 'Tu propio agente de IA, en tu propio ordenador',
      intro: 'Corvane instala en tu ordenador una pasarela personal de agentes de IA: instala lo ' +
        'que necesita, te deja elegir proveedor, modelo y agente, y la mantiene en marcha. ' +
        'Parlette es la ventana de chat donde hablas con tu agente.',
      features: [
        'Una sola ventana para elegir proveedor, modelo y clave de API.',
        'Agentes listos para escribir, programar, investigar y mucho más.',
        'Tus claves y conversaciones se quedan en tu ordenador; solo se contacta al proveedor elegido.',
        'El proveedor Demo te permite probarlo todo sin cuenta ni clave de API real.',
      ],
      start: '¿Eres nuevo? Empieza por el primer tutorial.',
    },
    support: {
      title: 'Soporte',
      intro: 'Abajo encontrarás respuesta a la mayoría de las preguntas. Los tutoriales explican cada paso.',
    },
    terms: { title: 'Condiciones de uso' },
    tutorials: {
      title: 'Tutoriales',
      intro: 'Guías breves, paso a paso.',
      back: 'Todos los tutoriales',
      pages: [
        ['Elegir un proveedor e implementar',
          ['Abre Corvane.', 'Elige un proveedor y un modelo.',
            'Escribe la clave de API del proveedor (para el proveedor Demo sirve cualquier texto).',
            'Pulsa Implementar y espera a que la pasarela esté en marcha.']],
      ],
    },
    footer: 'Idioma',
    notFound: 'Esta página no existe.',
  },
  ja: {
    name: '日本語',
    nav: { home: 'ホーム', tutorials: 'チュートリアル', support: 'サポート', terms: '利用規約' },
    home: {
      title: 'あなた専用の AI エージェントを、あなたのコンピューターで',
      intro: 'Corvane はあなたのコンピューターに個人用の AI エージェント ゲートウェイを用意します。' +
        '必要なものをインストールし、プロバイダー・モデル・エージェントを選べるようにし、' +
        'ゲートウェイを動かし続けます。Parlette はエージェントと会話するチャット ウィンドウです。',
      features: [
        'プロバイダー、モデル、API キーを 1 つのウィンドウで選択。',
        '文章作成、プログラミング、調査などのエージェントをすぐに利用可能。',
        'キーと会話はあなたのコンピューターに保存され、通信するのは選んだプロバイダーだけです。',
        'Demo プロバイダーなら、アカウントや本物の API キーがなくてもすべてを試せます。',
      ],
      start: '初めての方は最初のチュートリアルからどうぞ。',
    },
    support: {
      title: 'サポート',
      intro: 'よくある質問への回答は以下のとおりです。各手順はチュートリアルで説明しています。',
    },
    terms: { title: '利用規約' },
    tutorials: {
      title: 'チュートリアル',
      intro: '一歩ずつ進める短いガイドです。',
      back: 'チュートリアル一覧',
      pages: [
        ['プロバイダーを選んでデプロイする',
          ['Corvane を開きます。', 'プロバイダーとモデルを選びます。',
            'プロバイダーの API キーを入力します（Demo プロバイダーでは任意の文字列でかまいません）。',
            '[デプロイ] を押し、ゲートウェイが動き出すまで待ちます。']],
      ],
    },
    footer: '言語',
    notFound: 'このページは存在しません。',
  },
  zh: {
    name: '简体中文',
    nav: { home: '首页', tutorials: '教程', support: '支持', terms: '服务条款' },
    home: {
      title: '属于你自己的 AI 智能体，运行在你自己的电脑上',
      intro: 'Corvane 会在你的电脑上搭建个人 AI 智能体网关：安装网关所需的一切，' +
        '让你选择模型服务商、模型和智能体，并保持网关持续运行。Parlette 是与智能体对话的聊天窗口。',
      features: [
        '在一个窗口中选择服务商、模型并填写 API 密钥。',
        '现成的智能体，可用于写作、编程、调研等。',
        '密钥和对话都保存在你的电脑上，只会连接你选择的服务商。',
        '使用 Demo 服务商，无需账号和真实的 API 密钥即可体验全部功能。',
      ],
      start: '第一次使用？请从第一篇教程开始。',
    },
    support: {
      title: '支持',
      intro: '大多数问题的答案都在下面。教程会逐步讲解每个操作。',
    },
    terms: { title: '服务条款' },
    tutorials: {
      title: '教程',
      intro: '简短的分步指南。',
      back: '全部教程',
      pages: [
        ['选择服务商并部署',
          ['打开 Corvane。', '选择模型服务商和模型。',
            '输入该服务商的 API 密钥（Demo 服务商可填写任意内容）。',
            '点击“部署”，等待网关开始运行。']],
      ],
    },
    footer: '语言',
    notFound: '该页面不存在。',
  },
};

export const kFallbackLanguage = 'en';

// Windows language identifiers the programs may send instead of a locale name.
const kLanguageIds = { 1033: 'en', 2057: 'en', 1031: 'de', 1036: 'fr', 1034: 'es', 3082: 'es',
  1041: 'ja', 2052: 'zh', 1028: 'zh' };
// Language parts of locale names that differ from the site's own codes.
const kAliases = { jp: 'ja', cn: 'zh' };

// The site language for a locale name ("de_DE", "zh-CN", "ja"), a language
// identifier ("1031"), or null when none of ours fits.
export function languageOf(locale) {
  if (!locale) return null;
  const text = String(locale).trim();
  if (/^\d+$/.test(text)) return kLanguageIds[Number(text)] ?? null;
  const part = text.split(/[-_.@]/)[0].toLowerCase();
  const code = kAliases[part] ?? part;
  return code in kSiteLanguages ? code : null;
}

// The first language of an Accept-Language header that the site has.
export function languageFromHeader(header) {
  if (!header) return null;
  const ranked = header.split(',').map((entry, index) => {
    const [tag, ...params] = entry.trim().split(';');
    const q = params.map((p) => /^\s*q=([\d.]+)\s*$/.exec(p)).find(Boolean);
    return { tag, q: q ? Number(q[1]) : 1, index };
  }).filter((e) => e.tag && e.q > 0).sort((a, b) => b.q - a.q || a.index - b.index);
  for (const { tag } of ranked) {
    const code = languageOf(tag);
    if (code) return code;
  }
  return null;
}

// The texts of a language with English filling what it lacks, member by
// member (lists are taken whole or not at all, except tutorial pages).
export function textsFor(code) {
  const merge = (base, over) => {
    if (over === undefined) return base;
    if (Array.isArray(base)) return Array.isArray(over) ? over : base;
    if (base && typeof base === 'object') {
      const out = {};
      for (const key of Object.keys(base)) out[key] = merge(base[key], over[key]);
      return out;
    }
    return over;
  };
  const texts = merge(kSiteLanguages[kFallbackLanguage], kSiteLanguages[code]);
  // A tutorial a language has not translated yet is shown in English.
  const pages = kSiteLanguages[kFallbackLanguage].tutorials.pages;
  const own = kSiteLanguages[code]?.tutorials?.pages ?? [];
  texts.tutorials.pages = pages.map((page, i) => own[i] ?? page);
  return texts;
}
